// bench_dupes [COUNT]: exact-duplicate finding over a generated library of about COUNT (default
// 20,000) files, to which a known share of exact copies is added (one in ten library files
// copied into another folder, a few large files of real data each copied once, and same-size
// files that differ, some in their first bytes and some only at the end). Prints, one per line
// as "name: value unit":
//   dupes_find_s          `dupes::find` over the scanned index, no digest stored yet
//   jdupes_s              `jdupes -r` on the same tree (skipped when jdupes is missing)
//   rdfind_s              `rdfind -dryrun true` on the same tree (skipped when rdfind is missing)
//   dupes_groups          the groups found (an MP3+CDG pair counts as one unit)
//   jdupes_groups         jdupes' file groups turned into song-unit groups over the index's files
//   dupes_groups_check    "equal" when the two counts agree
//   dupes_real_s          `dupes::find` over a tree of real, non-sparse content: 500 songs of
//                         random bytes (1-4 MB each), a quarter of them copied under other names,
//                         and same-size files that differ in their first or last bytes; the
//                         median of three rounds, the stored digests cleared before each
//   jdupes_real_s, rdfind_real_s   the outside tools on that tree, alternating with ours
//   dupes_real_vs_jdupes, dupes_real_vs_rdfind   our time over theirs (below 1: we are faster)
//   dupes_cpu_vs_jdupes_cpu  the processor time (user and system, all threads) `dupes::find`
//                         spends on that tree over what jdupes spends, median of the rounds'
//                         ratios; printed with dupes_real_cpu_s, jdupes_real_cpu_s and the
//                         machine's load_1min beside it
//   dupes_real_groups     the groups found there; *_real_groups_check "equal" when the tool's
//                         groups are ours, file for file
//   from_index_100k_ms    `dupes::from_index` over 100,000 rows with stored digests
//   times_sung_30k_ms     reading a 30,000-row host history (`keep::load_sung`, cache cold)
//   times_sung_cached_ms  the repeat call with nothing changed
// The three tools run on a warm cache, each once, in the same run. jdupes and rdfind are
// installed with apt when missing and the benchmark runs as root; otherwise they are skipped.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_load.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/library/keep.h"
#include "core/library/scanner.h"
#include "make_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Installs the tool's Debian package when it is missing and we may; false when it stays missing.
bool ensure(const char* tool) {
    if (have(tool)) return true;
    if (::geteuid() == 0) {
        std::fprintf(stderr, "bench_dupes: installing %s\n", tool);
        const std::string cmd = "DEBIAN_FRONTEND=noninteractive apt-get install -y -q " +
                                std::string(tool) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0 && have(tool)) return true;
    }
    std::printf("%s_s: skipped (%s is not installed)\n", tool, tool);
    return false;
}

// Copies a file keeping its holes, so the copies of a sparse library take little room.
void sparse_copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("cannot copy " + from.string());
    std::vector<char> block(65536);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0) break;
        const bool zero =
            std::all_of(block.begin(), block.begin() + n, [](char c) { return c == 0; });
        if (!zero && ::pwrite(out, block.data(), std::size_t(n), at) != n)
            throw std::runtime_error("cannot write " + to.string());
        at += n;
    }
    if (::ftruncate(out, at) != 0) throw std::runtime_error("cannot size " + to.string());
    ::close(in);
    ::close(out);
}

void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// The known share of duplicates on top of the generated library; returns the copies made.
int add_duplicates(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && scanner::is_library_ext(scanner::extension_of(
                                       QString::fromStdString(e.path().filename().string()))))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int copies = 0;
    for (std::size_t i = 0; i < files.size(); i += 10) {
        const fs::path rel = fs::relative(files[i], root);
        sparse_copy(files[i], root / "Copies" / rel);
        // The CD+G file of a copied pair goes along, so the pair is copied whole.
        fs::path cdg = files[i];
        cdg.replace_extension(".cdg");
        if (files[i].extension() != ".cdg" && fs::exists(cdg))
            sparse_copy(cdg, root / "Copies" / fs::relative(cdg, root));
        ++copies;
    }
    std::mt19937_64 rng(7);
    auto random_bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = char(rng());
        return s;
    };
    for (int i = 0; i < 4; ++i) {  // large files of real data
        const std::string big = random_bytes(std::size_t(48) << 20);
        write_file(root / "Large" / ("Big " + std::to_string(i) + ".mp4"), big);
        write_file(root / "Large copies" / ("Big " + std::to_string(i) + ".mp4"), big);
        copies += 1;
    }
    for (int i = 0; i < 200; ++i) {  // same size, different content
        const std::size_t n = 300000 + std::size_t(i) * 7;
        std::string a = random_bytes(n);
        std::string b = a;
        b.back() = char(b.back() ^ 1);  // same first bytes, other end
        write_file(root / "Same size" / ("Tail " + std::to_string(i) + "a.mp3"), a);
        write_file(root / "Same size" / ("Tail " + std::to_string(i) + "b.mp3"), b);
        write_file(root / "Same size" / ("Head " + std::to_string(i) + ".mp3"),
                   random_bytes(n + 1));
        write_file(root / "Same size" / ("Head " + std::to_string(i) + "b.mp3"),
                   random_bytes(n + 1));
    }
    return copies;
}

struct IndexedFile {
    std::string path;
    std::string ext;
};

// jdupes' file groups (blank-line separated lists of paths) turned into song-unit groups the way
// the index forms units: files of one stem (letter case aside) with a ".cdg" among them make one
// unit of the ".cdg" and the audio files, every other file is a unit of its own; units whose
// files sit, extension by extension, in the same jdupes groups are copies of each other.
std::size_t jdupes_unit_groups(const std::string& output, const std::vector<IndexedFile>& files) {
    std::map<std::string, int> group_of;
    int group = 0;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i <= output.size(); ++i) {
        if (i == output.size() || output[i] == '\n') {
            if (line.empty()) {
                if (open) ++group;
                open = false;
            } else {
                group_of[line] = group;
                open = true;
            }
            line.clear();
        } else {
            line += output[i];
        }
    }
    static const std::set<std::string> audio = {".mp3", ".ogg", ".wav", ".flac",
                                                ".m4a", ".aac", ".wma"};
    std::map<std::string, std::vector<const IndexedFile*>> stems;
    for (const IndexedFile& f : files) {
        std::string stem = f.path.substr(0, f.path.size() - f.ext.size());
        std::transform(stem.begin(), stem.end(), stem.begin(), ::tolower);
        stems[stem].push_back(&f);
    }
    std::map<std::vector<std::pair<std::string, int>>, int> units;
    auto add = [&](std::vector<const IndexedFile*> unit) {
        std::stable_sort(unit.begin(), unit.end(), [](const IndexedFile* a, const IndexedFile* b) {
            return a->ext < b->ext;
        });
        std::vector<std::pair<std::string, int>> key;
        for (const IndexedFile* f : unit) {
            auto it = group_of.find(f->path);
            if (it == group_of.end()) return;
            key.push_back({f->ext, it->second});
        }
        ++units[key];
    };
    for (const auto& [stem, members] : stems) {
        const bool pair = std::any_of(members.begin(), members.end(),
                                      [](const IndexedFile* f) { return f->ext == ".cdg"; });
        std::vector<const IndexedFile*> together;
        for (const IndexedFile* f : members) {
            if (pair && (f->ext == ".cdg" || audio.count(f->ext)))
                together.push_back(f);
            else
                add({f});
        }
        if (!together.empty()) add(together);
    }
    return static_cast<std::size_t>(
        std::count_if(units.begin(), units.end(), [](const auto& u) { return u.second >= 2; }));
}

std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// A tree of real content: songs of random bytes, distinct sizes, a quarter copied under other
// names (a few twice), and same-size files that differ only in their first or their last bytes.
// Returns the bytes written.
std::int64_t make_real_tree(const fs::path& root) {
    std::mt19937_64 rng(38);
    auto random_bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        for (std::size_t i = n - n % 8; i < n; ++i) s[i] = char(rng());
        return s;
    };
    std::uniform_int_distribution<std::size_t> size(1 << 20, 4 << 20);
    std::int64_t bytes = 0;
    auto put = [&](const fs::path& p, const std::string& data) {
        write_file(p, data);
        bytes += std::int64_t(data.size());
    };
    for (int i = 0; i < 500; ++i) {
        const std::string song = random_bytes(size(rng));
        const std::string name =
            "Artist " + std::to_string(i % 97) + " - Song " + std::to_string(i) + ".mp3";
        put(root / ("Disc " + std::to_string(i / 50)) / name, song);
        if (i % 4 == 0) put(root / "Copies" / ("Track " + std::to_string(i) + ".mp3"), song);
        if (i % 20 == 0) put(root / "Old" / ("song" + std::to_string(i) + " (1).mp3"), song);
        if (i % 10 == 1) {  // same size: other last byte, and other first bytes
            std::string tail = song;
            tail.back() = char(tail.back() ^ 1);
            put(root / "Near" / ("Tail " + std::to_string(i) + ".mp3"), tail);
            std::string head = song;
            head[0] = char(head[0] ^ 1);
            put(root / "Near" / ("Head " + std::to_string(i) + ".mp3"), head);
        }
    }
    return bytes;
}

// Groups as sorted lists of sorted paths, for comparing tools file for file.
using PathGroups = std::set<std::vector<std::string>>;

PathGroups jdupes_groups(const std::string& output) {
    PathGroups out;
    std::vector<std::string> group;
    std::string line;
    for (std::size_t i = 0; i <= output.size(); ++i) {
        if (i == output.size() || output[i] == '\n') {
            if (line.empty()) {
                if (group.size() > 1) {
                    std::sort(group.begin(), group.end());
                    out.insert(group);
                }
                group.clear();
            } else {
                group.push_back(line);
            }
            line.clear();
        } else {
            line += output[i];
        }
    }
    if (group.size() > 1) {
        std::sort(group.begin(), group.end());
        out.insert(group);
    }
    return out;
}

// rdfind's results file: "duptype id depth size device inode priority name", one group per
// absolute id.
PathGroups rdfind_groups(const std::string& results) {
    std::map<long long, std::vector<std::string>> by_id;
    std::ifstream in(results);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string type;
        long long id = 0;
        std::string depth, size, device, inode, priority;
        fields >> type >> id >> depth >> size >> device >> inode >> priority;
        std::string name;
        std::getline(fields, name);
        if (!name.empty() && name[0] == ' ') name.erase(0, 1);
        by_id[std::llabs(id)].push_back(name);
    }
    PathGroups out;
    for (auto& [id, group] : by_id) {
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end());
        out.insert(group);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::int64_t count = argc > 1 ? std::stoll(argv[1]) : 20000;
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    config::override_data_dir(work.filePath(QStringLiteral("data")));
    const QString root = work.filePath(QStringLiteral("Karaoke"));
    const std::string root_s = root.toStdString();
    benchlib::make_library(root_s, count);
    const int added = add_duplicates(root_s);
    std::fprintf(stderr, "library: about %lld files, %d copies added\n",
                 static_cast<long long>(count), added);

    db::Connection& con = db::connect(work.filePath(QStringLiteral("library.db")));
    scanner::scan(con, {root});
    std::vector<IndexedFile> indexed;
    {
        db::Statement st =
            con.prepare(QStringLiteral("SELECT path, ext FROM files WHERE status != 'broken'"));
        while (st.step()) indexed.push_back({st.text(0).toStdString(), st.text(1).toStdString()});
    }

    const bool jd = ensure("jdupes");
    const bool rd = ensure("rdfind");
    // Warm the cache for all three alike.
    std::system(("find " + quoted(root_s) + " -type f -exec cat {} + > /dev/null").c_str());

    std::string jd_out;
    if (jd) {
        const auto t = Clock::now();
        jd_out = run_capture("jdupes -r -z -q " + quoted(root_s) + " 2>/dev/null");
        std::printf("jdupes_s: %.2f s\n", seconds_since(t));
        std::fflush(stdout);
    }
    if (rd) {
        const QString results = work.filePath(QStringLiteral("results.txt"));
        const auto t = Clock::now();
        const std::string cmd = "rdfind -dryrun true -outputname " + quoted(results.toStdString()) +
                                " " + quoted(root_s) + " > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_dupes: rdfind failed\n");
        std::printf("rdfind_s: %.2f s\n", seconds_since(t));
        std::fflush(stdout);
    }

    auto t = Clock::now();
    const std::vector<dupes::Group> groups = dupes::find(con);
    std::printf("dupes_find_s: %.2f s\n", seconds_since(t));
    std::printf("dupes_groups: %zu groups\n", groups.size());
    if (jd) {
        const std::size_t theirs = jdupes_unit_groups(jd_out, indexed);
        std::printf("jdupes_groups: %zu groups\n", theirs);
        std::printf("dupes_groups_check: %s\n", theirs == groups.size() ? "equal" : "DIFFERENT");
    }
    std::fflush(stdout);

    // The tree of real content, warm, with ours and the outside tools in alternating rounds.
    {
        const QString real = work.filePath(QStringLiteral("Real"));
        const std::string real_s = real.toStdString();
        const std::int64_t bytes = make_real_tree(real_s);
        std::fprintf(stderr, "real tree: %.2f GB\n", double(bytes) / 1e9);
        db::Connection& rcon = db::connect(work.filePath(QStringLiteral("real.db")));
        scanner::scan(rcon, {real});
        std::system(("find " + quoted(real_s) + " -type f -exec cat {} + > /dev/null").c_str());
        std::vector<double> ours, theirs_j, theirs_r;
        std::vector<double> ours_cpu, theirs_j_cpu, cpu_ratios;
        std::vector<dupes::Group> found;
        std::string jd_real, rd_results = work.filePath(QStringLiteral("real.txt")).toStdString();
        for (int round = 0; round < 3; ++round) {
            if (jd) {
                const double cpu = children_cpu_ms();
                const auto s = Clock::now();
                jd_real = run_capture("jdupes -r -q " + quoted(real_s) + " 2>/dev/null");
                theirs_j.push_back(seconds_since(s));
                theirs_j_cpu.push_back(children_cpu_ms() - cpu);
            }
            if (rd) {
                const auto s = Clock::now();
                const std::string cmd = "rdfind -dryrun true -outputname " + ::quoted(rd_results) +
                                        " " + quoted(real_s) + " > /dev/null 2>&1";
                if (std::system(cmd.c_str()) != 0)
                    std::fprintf(stderr, "bench_dupes: rdfind failed\n");
                theirs_r.push_back(seconds_since(s));
            }
            rcon.exec(QStringLiteral("UPDATE files SET hash = NULL"));
            const double cpu = process_cpu_ms();
            const auto s = Clock::now();
            found = dupes::find(rcon);
            ours.push_back(seconds_since(s));
            ours_cpu.push_back(process_cpu_ms() - cpu);
            if (jd) cpu_ratios.push_back(ours_cpu.back() / std::max(theirs_j_cpu.back(), 1.0));
        }
        PathGroups mine;
        for (const dupes::Group& g : found) {
            std::vector<std::string> files;
            for (const auto& copy : g.copies)
                for (const QString& p : copy) files.push_back(p.toStdString());
            std::sort(files.begin(), files.end());
            mine.insert(files);
        }
        std::printf("dupes_real_s: %.2f s\n", median(ours));
        std::printf("dupes_real_groups: %zu groups\n", mine.size());
        if (jd) {
            std::printf("jdupes_real_s: %.2f s\n", median(theirs_j));
            std::printf("dupes_real_vs_jdupes: %.2f x\n", median(ours) / median(theirs_j));
            std::printf("jdupes_real_groups_check: %s\n",
                        jdupes_groups(jd_real) == mine ? "equal" : "DIFFERENT");
            std::printf("dupes_cpu_vs_jdupes_cpu: %.2f x\n", median(cpu_ratios));
            std::printf("dupes_real_cpu_s: %.2f s\n", median(ours_cpu) / 1000.0);
            std::printf("jdupes_real_cpu_s: %.2f s\n", median(theirs_j_cpu) / 1000.0);
            std::printf("load_1min: %.1f\n", load_average());
        }
        if (rd) {
            std::printf("rdfind_real_s: %.2f s\n", median(theirs_r));
            std::printf("dupes_real_vs_rdfind: %.2f x\n", median(ours) / median(theirs_r));
            std::printf("rdfind_real_groups_check: %s\n",
                        rdfind_groups(rd_results) == mine ? "equal" : "DIFFERENT");
        }
        std::fflush(stdout);
        fs::remove_all(real_s);
    }

    // from_index over 100,000 rows with stored digests (a tenth of them in groups).
    {
        db::Connection& big = db::connect(work.filePath(QStringLiteral("index100k.db")));
        db::Transaction tx(big);
        db::Statement& ins = big.cached(
            QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, hash) "
                           "VALUES (?,?,?,?,?,?,0,?)"));
        for (int i = 0; i < 100000; ++i) {
            const int song = i % 50000;
            const bool pair = song % 3 == 0;
            const QString folder = QStringLiteral("/k/F%1").arg(i / 200);
            const QString name = QStringLiteral("Artist %1 - Title").arg(song) +
                                 (pair ? (i % 2 ? QStringLiteral(".cdg") : QStringLiteral(".mp3"))
                                       : QStringLiteral(".mp3"));
            const int content = song % 10 == 0 ? song : i;  // one in ten songs copied
            ins.bind(1, folder + QLatin1Char('/') + name)
                .bind(2, QStringLiteral("/k"))
                .bind(3, folder)
                .bind(4, name)
                .bind(5, name.right(4))
                .bind(6, std::int64_t(1000 + content))
                .bind(7, QStringLiteral("%1").arg(content, 40, 16, QLatin1Char('0')))
                .run();
        }
        tx.commit();
        // Timed from a settled database, as the program finds it when it starts: the log copied
        // back and the disk's write-back (of this and of the trees above) done.
        big.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        ::sync();
        double best = 1e18;
        std::size_t n = 0;
        for (int i = 0; i < 3; ++i) {
            const auto s = Clock::now();
            n = dupes::from_index(big).size();
            best = std::min(best, seconds_since(s) * 1000);
        }
        std::fprintf(stderr, "from_index: %zu groups\n", n);
        std::printf("from_index_100k_ms: %.0f ms\n", best);
        std::fflush(stdout);
    }

    // Times sung over a 30,000-row history.
    {
        const QString hist = work.filePath(QStringLiteral("history.db"));
        {
            db::Connection h(hist);
            h.exec(QStringLiteral("CREATE TABLE history (path TEXT, sung_at TEXT)"));
            db::Transaction tx(h);
            db::Statement& ins = h.cached(QStringLiteral("INSERT INTO history VALUES (?, ?)"));
            for (int i = 0; i < 30000; ++i)
                ins.bind(1, QStringLiteral("D:\\Karaoke\\Pop\\Artist %1 - Title %2.zip")
                                .arg(i % 7000)
                                .arg(i % 13))
                    .bind(2, QStringLiteral("2024-03-09 21:47"))
                    .run();
            tx.commit();
        }
        const config::Json settings = {{"dupes", {{"history_dbs", {hist.toStdString()}}}}};
        qunsetenv("APPDATA");
        t = Clock::now();
        const keep::SungPtr first = keep::load_sung(settings);
        std::printf("times_sung_30k_ms: %.1f ms\n", seconds_since(t) * 1000);
        double best = 1e18;
        for (int i = 0; i < 5; ++i) {
            t = Clock::now();
            if (keep::load_sung(settings) != first) std::fprintf(stderr, "cache missed\n");
            best = std::min(best, seconds_since(t) * 1000);
        }
        std::printf("times_sung_cached_ms: %.2f ms\n", best);
    }
    return 0;
}
