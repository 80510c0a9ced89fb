#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Work over a range shared out to a few threads for the length of one call.
namespace parallel {

namespace detail {

// Runs `work(begin, end)` over [0, n) in `threads` contiguous pieces (the calling thread takes
// the first, and any for which no thread can be had), and joins them all.
template <class Work>
void run_on(std::size_t threads, std::size_t n, const Work& work) {
    if (threads <= 1) {
        work(std::size_t{0}, n);
        return;
    }
    const std::size_t step = (n + threads - 1) / threads;
    std::vector<std::exception_ptr> errors(threads);
    auto run_piece = [&](std::size_t t) {
        try {
            work(t * step, std::min(n, (t + 1) * step));
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<std::size_t> here = {0};  // pieces run on this thread
    // Rounding the step up can leave the last pieces empty: they are not started.
    for (std::size_t t = 1; t < threads && t * step < n; ++t) {
        try {
            helpers.emplace_back(run_piece, t);
        } catch (const std::system_error&) {
            here.push_back(t);  // no thread to be had: this one does the piece
        }
    }
    for (const std::size_t t : here) run_piece(t);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace detail

// Runs `work(begin, end)` over [0, n) in contiguous pieces of at least `piece` items, on up to
// eight threads (the calling one among them), and waits for all of them: no thread outlives the
// call. An error in any piece is thrown on here once every piece has ended. A range of one piece
// runs on the calling thread alone, and so does a piece for which no thread can be had.
template <class Work>
void run(std::size_t n, std::size_t piece, const Work& work) {
    detail::run_on(std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()),
                                          (n + piece - 1) / piece}),
                   n, work);
}

// `run` for work that waits on the disk rather than the processor (flushes): [0, n) is shared
// out to up to `most` threads, one item or more each, whatever the number of cores.
template <class Work>
void run_waiting(std::size_t n, std::size_t most, const Work& work) {
    if (n == 0) return;
    detail::run_on(std::min(n, most), n, work);
}

}  // namespace parallel
