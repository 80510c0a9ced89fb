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
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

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
