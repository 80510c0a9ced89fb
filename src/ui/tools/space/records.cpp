/*
 * Turns the finders' items into records for the page and answers small questions about dates and
 * paths. records_of() wraps each item and then has find_partners() fill in the partners from disk,
 * so that part belongs on a job's thread. The path helpers compare text alone and never touch the
 * disk.
 */
#include "ui/tools/space/records.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "core/base/halves.h"
#include "core/base/parallel.h"
#include "core/base/paths.h"
#include "platform/native.h"

namespace space_page {

void find_partners(Records& records, std::size_t limit) {
    const std::size_t n = std::min(limit, records.size());
    // One look at the disk or more per song: shared out to a few threads.
    parallel::run(n, 256, [&records](std::size_t begin, std::size_t end) {
        halves::Finder finder;  // each folder of this share listed once
        for (std::size_t i = begin; i < end; ++i) {
            // The extension is checked first, which spares a folder listing for files that can't
            // be half of a pair.
            if (!halves::has_half(paths::extension(records[i].path).toLower())) continue;
            records[i].partner = finder.other_half(records[i].path).value_or(QString());
        }
    });
}

Records records_of(std::vector<trim::Item> items, std::size_t partners) {
    Records out;
    out.reserve(items.size());
    for (trim::Item& it : items) {
        Record r;
        // Fills only the base part; `partner` stays empty until find_partners(), and for good
        // beyond the limit.
        static_cast<trim::Item&>(r) = std::move(it);
        out.push_back(std::move(r));
    }
    find_partners(out, partners);
    return out;
}

QString date(std::optional<double> ts) {
    if (!ts || *ts == 0) return {};
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(*ts);
    std::tm tm{};
    if (!platform::local_time(t, tm)) return {};
    // tm_year counts from 1900, so 121 gives 2021.
    return QString::fromLatin1(months[static_cast<std::size_t>(tm.tm_mon) % 12]) +
           QLatin1Char(' ') + QString::number(tm.tm_year + 1900);
}

bool inside_library(const QString& picked, const QStringList& library_folders, paths::Style style) {
    const auto norm = [style](const QString& p) {
        return paths::fold(paths::normalize(p, style), style);
    };
    const QString p = norm(picked);
    const QChar sep = paths::separator(style);
    for (const QString& folder : library_folders) {
        QString f = norm(folder);
        // An empty entry would become a lone separator below, and every path starting with a slash
        // would seem to lie inside it.
        if (f.isEmpty()) continue;
        if (p == f) return true;
        // A whole drive ("d:\") keeps its separator when tidied: one separator, not two.
        while (!f.isEmpty() && paths::is_separator(f.back(), style)) f.chop(1);
        // The separator keeps "d:\music2" from counting as inside "d:\music".
        if (p.startsWith(f + sep)) return true;
    }
    return false;
}

QString drive_of(const QString& path, paths::Style style) {
    return paths::drive(path, style).toLower();
}

}  // namespace space_page
