// Speed and size of the search index over a generated library of 100,000 songs: index build,
// typed queries (one to four words, some mistyped, some shorthand), the same queries through
// fzf for comparison, and the index's resident size; then the same library grown to 200,000
// songs for the slowest typed queries (99th percentile, the median of five rounds, with the
// search thread's processor time and the machine's load average beside it) and the resident
// size per song. Prints "name: value unit" lines.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_load.h"
#include "bench_memory.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/library/search.h"
#include "core/library/search_words.h"

namespace {

// This counts songs, not rows. About 33 in 100 songs bring a second file, so 100,000 songs make
// roughly 133,000 rows for the index.
constexpr int kSongs = 100000;
// The small library's queries run twice, with a limit of 60 and then of 3000, and every fourth one
// goes to fzf, which makes 100 fzf runs.
constexpr int kQueries = 400;
constexpr int kLargeSongs = 200000;
// With 2,000 queries a round, the 99th percentile is the 1,980th smallest time, so 20 slower ones
// lie above it and a single outlier can't set the figure.
constexpr int kLargeQueries = 2000;
constexpr int kLargeRounds = 5;

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, and reads a steady clock, which does not jump when the
// system's time is set.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value that `share` of the values (0 to 1) do not exceed.
double percentile(std::vector<double> v, double share) {
    // The vector came in by value, so sorting it leaves the caller's list in the order it was
    // measured.
    std::sort(v.begin(), v.end());
    // This has to come before the rank is worked out: for no values, the subtraction of 1 below
    // would wrap around in size_t.
    if (v.empty()) return 0;
    // Nearest rank, turned into an index: for 2,000 values and a share of 0.99, ceil(1980) - 1
    // gives index 1979. The result is a measured value, never one interpolated between two.
    const auto at = static_cast<size_t>(std::ceil(share * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

// Bytes the program holds on the heap, whatever the resident pages.
double heap_mb() {
#ifdef __GLIBC__
    // uordblks counts allocated blocks, so memory that was freed but is kept by malloc for reuse
    // does not show here, whereas resident pages may still include it.
    return static_cast<double>(mallinfo2().uordblks) / 1048576.0;
#else
    // Without glibc both readings are 0, so index_heap_mb comes out as 0.0 there.
    return 0;
#endif
}

// Writes the rows into the `files` table of a library database, as a scan stores them.
void fill(db::Connection& con, const std::vector<search::Row>& rows) {
    // One transaction spans the inserts, so the rows are not committed one by one.
    db::Transaction tx(con);
    // Parameter 1 is used twice, so name holds the full path just as path does. Root, folder, size
    // and mtime are the same for all rows.
    auto& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
        "discid) VALUES (?1, 'D:\\Karaoke', 'D:\\Karaoke', ?1, ?2, 1, 0, ?3, ?4, ?5, ?6)"));
    // The one prepared statement serves all rows, and each row binds all six parameters anew, so
    // no value of the row before carries over.
    for (const auto& r : rows)
        st.bind(1, r.path)
            .bind(2, r.ext)
            .bind(3, r.artist)
            .bind(4, r.title)
            .bind(5, r.brand)
            .bind(6, r.discid)
            .run();
    tx.commit();
}

// Resident memory in MiB, or 0 when it can't be read. Callers use the difference of two readings.
// The trim changes the state of the heap and takes time, so keep calls outside timed stretches.
double rss_mb() {
#ifdef __GLIBC__
    malloc_trim(0);  // give freed memory back so only what is held counts
#endif
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    // The first two numbers of statm are the total and the resident size, both in pages; the first
    // is read just to reach the second.
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2) return 0;
    // Pages become MiB: 25,600 resident pages of 4,096 bytes are 100 MiB.
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Word stock for names. Common words come first: they are drawn far more often.
const char* const kTitleWords[] = {
    "love",      "you",        "me",         "my",        "the",        "i",          "a",
    "to",        "in",         "of",         "your",      "it",         "on",         "heart",
    "baby",      "time",       "night",      "all",       "be",         "like",       "know",
    "is",        "go",         "girl",       "dont",      "man",        "way",        "home",
    "one",       "day",        "im",         "down",      "life",       "little",     "good",
    "we",        "with",       "for",        "never",     "back",       "world",      "blue",
    "get",       "just",       "dance",      "up",        "want",       "again",      "out",
    "tonight",   "let",        "rain",       "can",       "feel",       "stay",       "dream",
    "fire",      "sweet",      "do",         "what",      "away",       "and",        "come",
    "light",     "eyes",       "song",       "say",       "this",       "alone",      "crazy",
    "hold",      "kiss",       "tell",       "gone",      "more",       "summer",     "rock",
    "road",      "more",       "forever",    "gonna",     "high",       "wild",       "lonely",
    "river",     "moon",       "new",        "young",     "free",       "cry",        "run",
    "fall",      "take",       "think",      "party",     "touch",      "lady",       "angel",
    "shine",     "blame",      "need",       "hands",     "only",       "every",      "nothing",
    "somebody",  "stars",      "heaven",     "train",     "hurt",       "tears",      "wish",
    "goodbye",   "highway",    "memories",   "beautiful", "money",      "dancing",    "midnight",
    "morning",   "kind",       "mind",       "body",      "star",       "sky",        "sun",
    "over",      "hey",        "oh",         "yeah",      "boy",        "wanna",      "town",
    "city",      "country",    "whiskey",    "honey",     "summertime", "yesterday",  "tomorrow",
    "always",    "breaking",   "broken",     "dreams",    "fever",      "gold",       "golden",
    "diamond",   "silver",     "queen",      "king",      "devil",      "ghost",      "paradise",
    "thunder",   "storm",      "ocean",      "island",    "california", "texas",      "georgia",
    "memphis",   "tennessee",  "jesus",      "jolene",    "mary",       "rose",       "roses",
    "wine",      "beer",       "bar",        "car",       "cadillac",   "cowboy",     "rodeo",
    "boots",     "guitar",     "radio",      "music",     "rhythm",     "groove",     "funky",
    "soul",      "disco",      "boogie",     "christmas", "snow",       "winter",     "spring",
    "autumn",    "july",       "september",  "december",  "monday",     "friday",     "saturday",
    "sunday",    "yesterdays", "lover",      "lovers",    "loving",     "loved",      "lovely",
    "falling",   "running",    "waiting",    "crying",    "burning",    "shining",    "walking",
    "talking",   "dreaming",   "thinking",   "living",    "dying",      "rolling",    "rocking",
    "flying",    "leaving",    "coming",     "going",     "missing",    "holding",    "chasing",
    "calling",   "somewhere",  "everything", "everybody", "anything",   "someone",    "nobody",
    "together",  "remember",   "forget",     "believe",   "change",     "chance",     "secret",
    "story",     "history",    "mirror",     "window",    "door",       "house",      "room",
    "bed",       "floor",      "wall",       "bridge",    "street",     "avenue",     "boulevard",
    "hotel",     "station",    "airport",    "paris",     "london",     "berlin",     "vegas",
    "hollywood", "america",    "american",   "freedom",   "rebel",      "hero",       "soldier",
    "war",       "peace",      "power",      "glory",     "grace",      "amazing",    "holy",
    "prayer",    "church",     "sinner",     "saint",     "wicked",     "dirty",      "pretty",
    "ugly",      "sexy",       "hot",        "cold",      "warm",       "electric",   "magic",
    "mystery",   "wonder",     "wonderful",  "perfect",   "simple",     "strange",    "stranger",
    "danger",    "dangerous",  "trouble",    "problem",   "answer",     "question",   "reason",
    "promise",   "lie",        "lies",       "truth",     "true",       "fake",       "real",
    "final",     "last",       "first",      "second",    "third",      "hundred",    "thousand",
    "million",   "miles",      "years",      "days",      "hours",      "minutes",    "seconds",
    "clock",     "shadow",     "shadows",    "echo",      "whisper",    "scream",     "silence",
    "noise",     "voice",      "words",      "letter",    "poem",       "melody",     "harmony",
    "symphony",  "rhapsody",   "anthem",     "ballad",    "blues",      "jazz",       "swing",
    "tango",     "salsa",      "samba",      "lullaby",   "serenade",   "hallelujah", "amen",
    "gloria",    "maria",      "rosa",       "bella",     "amor",       "corazon",    "vida",
    "loca",      "noche",      "sol",        "luna",      "mi",         "te",         "quiero",
    "amo",
};

// Drawn without skew, so the order here has no effect, but a repeated entry does: "chris" stands
// twice and comes up twice as often as a name listed once.
const char* const kFirstNames[] = {
    "john",      "paul",      "george",  "mary",      "linda",     "james",     "robert",
    "michael",   "david",     "william", "richard",   "joseph",    "thomas",    "charles",
    "chris",     "daniel",    "matthew", "anthony",   "mark",      "donald",    "steven",
    "andrew",    "kenny",     "joshua",  "kevin",     "brian",     "tim",       "ronald",
    "jason",     "jeff",      "ryan",    "jacob",     "gary",      "nicholas",  "eric",
    "jonathan",  "stephen",   "larry",   "justin",    "scott",     "brandon",   "ben",
    "sam",       "greg",      "frank",   "alex",      "ray",       "patrick",   "jack",
    "dennis",    "jerry",     "tyler",   "aaron",     "jose",      "adam",      "nathan",
    "henry",     "doug",      "zach",    "peter",     "kyle",      "ethan",     "walter",
    "noah",      "jeremy",    "chris",   "keith",     "roger",     "terry",     "gerald",
    "harold",    "sean",      "austin",  "carl",      "arthur",    "lawrence",  "dylan",
    "jesse",     "jordan",    "bryan",   "billy",     "joe",       "bruce",     "gabriel",
    "logan",     "albert",    "willie",  "alan",      "juan",      "wayne",     "elijah",
    "randy",     "roy",       "vincent", "ralph",     "eugene",    "russell",   "bobby",
    "mason",     "philip",    "louis",   "patricia",  "jennifer",  "elizabeth", "barbara",
    "susan",     "jessica",   "sarah",   "karen",     "nancy",     "lisa",      "betty",
    "margaret",  "sandra",    "ashley",  "kimberly",  "emily",     "donna",     "michelle",
    "dorothy",   "carol",     "amanda",  "melissa",   "deborah",   "stephanie", "rebecca",
    "sharon",    "laura",     "cynthia", "kathleen",  "amy",       "shirley",   "angela",
    "helen",     "anna",      "brenda",  "pamela",    "nicole",    "emma",      "samantha",
    "katherine", "christine", "debra",   "rachel",    "catherine", "carolyn",   "janet",
    "ruth",      "maria",     "heather", "diane",     "virginia",  "julie",     "joyce",
    "victoria",  "olivia",    "kelly",   "christina", "lauren",    "joan",      "evelyn",
    "judith",    "megan",     "cheryl",  "andrea",    "hannah",    "martha",    "jacqueline",
    "frances",   "gloria",    "ann",     "teresa",    "kathryn",   "sara",      "janice",
    "jean",      "alice",     "madison", "doris",     "abigail",   "julia",     "judy",
    "grace",     "denise",    "amber",   "marilyn",   "beverly",   "danielle",  "theresa",
    "sophia",    "marie",     "diana",   "brittany",  "natalie",   "isabella",  "charlotte",
    "rose",      "alexis",    "kayla",   "lil",       "dj",        "big",       "young",
    "lady",      "miss",      "mister",  "doctor",
};

// Also drawn evenly. These nouns end the adjective names, the "& The" names, those starting with a
// title word and the made-up band names, so they are shared by many artists and become frequent
// words in the index.
const char* const kBandNouns[] = {
    "wolves",     "hearts",     "kings",      "queens",    "riders",   "brothers", "sisters",
    "boys",       "girls",      "angels",     "devils",    "ghosts",   "stones",   "roses",
    "lions",      "tigers",     "bears",      "ravens",    "crows",    "eagles",   "hawks",
    "doves",      "sparrows",   "foxes",      "horses",    "rebels",   "outlaws",  "drifters",
    "ramblers",   "travelers",  "strangers",  "lovers",    "dreamers", "saints",   "sinners",
    "heroes",     "pilots",     "sailors",    "soldiers",  "machines", "engines",  "wheels",
    "lights",     "shadows",    "echoes",     "waves",     "tides",    "rivers",   "mountains",
    "valleys",    "flowers",    "thorns",     "bones",     "skulls",   "knives",   "guns",
    "bullets",    "arrows",     "crowns",     "diamonds",  "pearls",   "mirrors",  "windows",
    "doors",      "keys",       "locks",      "chains",    "bells",    "drums",    "strings",
    "horns",      "band",       "club",       "orchestra", "crew",     "gang",     "family",
    "project",    "experience", "collective", "society",   "union",    "league",   "company",
    "trio",       "quartet",    "five",       "seven",     "express",  "revival",  "connection",
    "generation", "nation",
};

// Used by the "Adjective Nouns" names alone. Several entries, such as "blue", "golden" and
// "midnight", are title words too, so a query word can match both artists and titles.
const char* const kBandAdjectives[] = {
    "black",    "white",    "red",     "blue",    "green",    "silver",    "golden",   "crimson",
    "scarlet",  "copper",   "iron",    "steel",   "stone",    "velvet",    "electric", "atomic",
    "cosmic",   "lunar",    "solar",   "wild",    "savage",   "gentle",    "happy",    "sad",
    "lonely",   "broken",   "burning", "frozen",  "hollow",   "holy",      "wicked",   "dirty",
    "pretty",   "sweet",    "bitter",  "sour",    "little",   "big",       "tiny",     "giant",
    "mighty",   "royal",    "rolling", "flying",  "dancing",  "screaming", "silent",   "smashing",
    "stray",    "lost",     "found",   "new",     "old",      "young",     "ancient",  "modern",
    "northern", "southern", "eastern", "western", "midnight", "morning",   "evening",  "summer",
    "winter",   "arctic",   "desert",  "ocean",   "mountain",
};

// The 66 syllables give 4,356 sequences of two and 287,496 of three. Made-up words thus add many
// rare words to the index, beside the few common ones from the lists above.
const char* const kSyllables[] = {
    "ka",  "ra",  "lo",   "mi",  "ne",   "to",  "za",   "vi",    "den", "mar", "sel",
    "tor", "bel", "can",  "dor", "fin",  "gal", "hen",  "jor",   "kel", "lin", "mon",
    "nor", "pel", "quin", "ros", "sten", "tal", "ul",   "ven",   "wil", "xan", "yor",
    "zel", "ber", "cha",  "dri", "fla",  "gre", "ish",  "kov",   "lia", "mus", "nik",
    "ola", "pra", "ri",   "son", "tha",  "us",  "vor",  "wen",   "ya",  "zo",  "ash",
    "ell", "ing", "ton",  "ley", "by",   "man", "berg", "stein", "ski", "ez",  "ov",
};

// The random source behind names, titles, files, queries and typos. All draws come from one
// engine, so an added, removed or moved draw changes everything generated after it, and figures
// from before and after such a change are for different data. The distributions, std::shuffle and
// the order of draws within one expression are up to the implementation, so another toolchain may
// generate other names.
struct Stock {
    // The fixed seed makes repeated runs of one build work on the same library and the same
    // queries.
    std::mt19937 rng{20240607};

    // Draws a number from 0 to 1, raises it to the power of skew and scales it to an index. In a
    // list of 100, a draw of 0.5 gives index 50 with skew 1, but 0.5^2.2 = 0.218 and so index 21
    // with skew 2.2.
    template <size_t N>
    const char* pick(const char* const (&list)[N], double skew = 1.0) {
        // skew > 1 favours the front of the list (a rough Zipf).
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double x = std::pow(u(rng), skew);
        // The limit keeps the index inside the list should rounding bring x up to 1.0.
        return list[std::min(N - 1, static_cast<size_t>(x * static_cast<double>(N)))];
    }
    // Gives 0 to n - 1. n must be at least 1, since the remainder by zero is undefined.
    int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    std::string invented(int min_syll, int max_syll) {
        std::string w;
        // Both bounds are included: for 2 and 3 syllables, below(2) adds 0 or 1 to 2.
        const int n = min_syll + below(max_syll - min_syll + 1);
        for (int i = 0; i < n; ++i) w += pick(kSyllables);
        return w;
    }
    static std::string cap(std::string w) {
        // Changes the first letter alone, and just when it is a to z, where the capital lies 32
        // lower in ASCII. A text of several words gets one capital, and a text that starts with a
        // digit or a non-ASCII byte stays as it is.
        if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
        return w;
    }

    // The case labels are the weights, in tenths: four for a person, two for adjective and noun,
    // and one for each of the other four forms. Names can repeat, as nothing here remembers
    // earlier ones.
    std::string artist() {
        switch (below(10)) {
            case 0:
            case 1:
            case 2:
            case 3:  // a person
                return cap(pick(kFirstNames)) + " " + cap(invented(2, 3));
            case 4:
            case 5:  // "The Adjective Nouns"
                return std::string(chance(0.5) ? "The " : "") + cap(pick(kBandAdjectives)) + " " +
                       cap(pick(kBandNouns));
            case 6:  // one made-up word
                return cap(invented(2, 4));
            case 7:  // person and band
                return cap(pick(kFirstNames)) + " " + cap(invented(2, 3)) + " & The " +
                       cap(pick(kBandNouns));
            case 8:  // two words of the title stock
                // A skew of 1.6 favours common words less strongly than the 2.2 used for titles,
                // but still lets words such as "love" turn up in artists as well as titles.
                return cap(pick(kTitleWords, 1.6)) + " " + cap(pick(kBandNouns));
            default:  // a made-up band name
                return cap(invented(2, 3)) + " " + cap(pick(kBandNouns));
        }
    }

    std::string title() {
        // The two draws add up to 0 to 5, so a title has one to six words. Three and four words
        // are the likeliest, at a quarter of the titles each.
        const int n = 1 + std::min(below(4) + below(3), 6);
        std::string t;
        for (int i = 0; i < n; ++i) {
            if (i) t += ' ';
            // About one word in eight is made up. The others lean strongly to the front of the
            // list, so a few words occur in very many titles, which gives the index long lists to
            // search.
            t += cap(chance(0.12) ? invented(2, 3) : std::string(pick(kTitleWords, 2.2)));
        }
        // Each later chance applies to what the earlier ones left: 8% get the first ending, 4% of
        // the other 92% (3.7%) the second, and 3% of the remainder (2.6%) a number.
        if (chance(0.08))
            t += " (Karaoke Version)";
        else if (chance(0.04))
            t += " (Live)";
        else if (chance(0.03))
            t.append(1, ' ').append(std::to_string(1 + below(99)));
        return t;
    }
};

// Takes the bytes as UTF-8, which is also what toStdString gives on the way back.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The rows with texts of their own, as a build from the database has them: the index's size
// then counts every text it keeps.
std::vector<search::Row> own_copy(const std::vector<search::Row>& rows) {
    // Building from pointer and length makes a new text. A plain copy of a QString would share its
    // data with the original, and the memory figures would then miss texts that `rows` already
    // holds.
    auto own = [](const QString& s) { return QString(s.constData(), s.size()); };
    std::vector<search::Row> copy;
    copy.reserve(rows.size());
    for (const search::Row& r : rows)
        copy.push_back(search::Row{own(r.path), own(r.ext), own(r.artist), own(r.title),
                                   own(r.brand), own(r.discid)});
    return copy;
}

// A mistyped word: a letter dropped, swapped, doubled or wrong.
std::string typo(Stock& stock, std::string w) {
    // Short words stay correct, so fewer queries hold a typo than the share of calls suggests.
    if (w.size() < 5) return w;
    // The position runs from 1 to size - 2, so the first letter is never touched: for "heart" it
    // is 1, 2 or 3.
    const size_t i = 1 + static_cast<size_t>(stock.below(static_cast<int>(w.size()) - 2));
    switch (stock.below(4)) {
        case 0:
            w.erase(i, 1);
            break;
        case 1:
            // Swaps with the next letter, which may be the last one: "heart" at position 3 becomes
            // "heatr". Two equal neighbours leave the word unchanged.
            std::swap(w[i], w[i + 1 < w.size() ? i + 1 : i - 1]);
            break;
        case 2:
            w.insert(i, 1, w[i]);
            break;
        default:
            // One draw in 26 may hit the letter that is already there, and the word then stays
            // correct.
            w[i] = static_cast<char>('a' + stock.below(26));
            break;
    }
    return w;
}

}  // namespace

// The stages run in one process and lean on each other's order. The first index is built and
// measured before anything else is indexed, answers the small library's queries, and is dropped
// before the library grows. The random draws run through all stages, so moving one that generates
// data changes the data of those after it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Everything the program would keep in its data folder goes to a temporary one.
    QTemporaryDir tmp;
    // Done before the first database is opened. Without a temporary folder the bench still runs,
    // but the fzf and database stages are left out and their figures stay at -1.
    if (tmp.isValid()) config::override_data_dir(tmp.path());
    Stock stock;

    // --- The library: 100,000 distinct songs, a third of them with a second file. ---
    std::vector<search::Row> rows;
    std::vector<std::pair<std::string, std::string>> songs;  // artist, title
    // The keys of all songs so far. They outlive a call of `grow`, so the second growth can't
    // repeat a song from the first.
    std::set<std::string> keys;
    std::vector<std::string> artists;
    // With 12,000 draws for the artists, 100,000 songs come to about eight for each, and 200,000
    // to about seventeen.
    for (int i = 0; i < 12000; ++i) artists.push_back(stock.artist());
    // Some songs by artists and of titles the built-in vocabulary knows, so shorthand finds them.
    std::vector<std::pair<std::string, std::string>> known;
    // The first half of each pair is a tag that tells `grow` whether the text replaces the artist
    // or the title.
    for (const auto& r : search_words::ARTISTS) known.emplace_back("artist", r.to);
    for (const auto& r : search_words::SONGS) known.emplace_back("song", r.to);
    const char* brands[] = {"SC", "SF", "ZM", "PH", "CB", "DK", "LG", ""};
    // Adds songs (and their rows) until there are `count`.
    auto grow = [&](int count) {
        // Counts songs already there, so a call with 200,000 after one with 100,000 adds the
        // missing half and keeps the existing songs and rows.
        while (static_cast<int>(songs.size()) < count) {
            std::string artist =
                artists[static_cast<size_t>(stock.below(static_cast<int>(artists.size())))];
            std::string title = stock.title();
            // About three songs in a hundred take a known artist or a known title; the other half
            // of the name stays the generated one.
            if (stock.chance(0.03)) {
                const auto& k =
                    known[static_cast<size_t>(stock.below(static_cast<int>(known.size())))];
                if (k.first == "artist")
                    artist = Stock::cap(k.second);
                else
                    title = Stock::cap(k.second);
            }
            // Songs are told apart by the key from the names module rather than by their raw
            // texts, so two spellings that share a key count as one song.
            const QString key = names::song_key(Q(artist), Q(title));
            // A song seen before is dropped and the loop draws again, so `songs` still reaches
            // exactly `count` entries.
            if (!keys.insert(key.toStdString()).second) continue;
            songs.emplace_back(artist, title);
            // The second file differs in its extension, .mp4 beside .mp3, so the paths stay
            // distinct. Brand and disc id are drawn for each file, so the two files of one song
            // may lie in different brand folders.
            const int files = stock.chance(0.33) ? 2 : 1;
            for (int f = 0; f < files; ++f) {
                search::Row r;
                const std::string brand = brands[stock.below(8)];
                // A path looks like D:\Karaoke\SC\Artist - Title.mp3. A file without a brand goes
                // into Misc and gets no disc id.
                r.path = Q("D:\\Karaoke\\" + (brand.empty() ? std::string("Misc") : brand) + "\\" +
                           artist + " - " + title + (f ? ".mp4" : ".mp3"));
                r.ext = f ? QStringLiteral(".mp4") : QStringLiteral(".mp3");
                r.artist = Q(artist);
                r.title = Q(title);
                r.brand = Q(brand);
                r.discid =
                    brand.empty() ? QString() : Q(brand + std::to_string(1000 + stock.below(9000)));
                rows.push_back(std::move(r));
            }
        }
    };
    grow(kSongs);
    // Breaks up the order of generation, in which the two files of a song stand side by side.
    std::shuffle(rows.begin(), rows.end(), stock.rng);
    (void)search_words::vocabulary();  // the built-in vocabulary, made before the clock starts

    // --- Index build and size. The first index is built from its own copy of the rows (as a
    // build from the database is), which is then dropped: the size counts every text the
    // index holds. ---
    auto index = std::make_unique<search::Index>();
    double rss_before = 0, rss_after = 0, heap_before = 0, heap_after = 0;
    std::vector<double> builds;
    {
        // Both readings come before the copy is made. Taken after it, they would include the
        // copy's memory, and its release would be subtracted from the index's size.
        rss_before = rss_mb();
        heap_before = heap_mb();
        std::vector<search::Row> copy = own_copy(rows);

        const auto start = Clock::now();
        index->build(copy);
        builds.push_back(ms_since(start));
    }
    // Read after the block has ended, when the copy is gone and the texts still in memory from it
    // are those the index holds on to.
    rss_after = rss_mb();
    heap_after = heap_mb();
    auto start = Clock::now();
    for (int i = 0; i < 2; ++i) {
        // A new index for each round, so that no build finds memory or words left by the one
        // before. It is destroyed after its time was taken, so the teardown is not counted.
        search::Index again;
        start = Clock::now();
        again.build(rows);
        builds.push_back(ms_since(start));
    }

    // --- Typed queries. ---
    std::vector<std::string> artist_short, song_short;
    // Shorthand goes through the same normalising as the names below, so all typed words have one
    // form.
    for (const auto& r : search_words::ARTISTS)
        artist_short.push_back(names::norm(Q(r.from)).toStdString());
    for (const auto& r : search_words::SONGS)
        song_short.push_back(names::norm(Q(r.from)).toStdString());
    // `count` queries as a user types them, each for one of the library's songs.
    auto make_queries = [&](int count) {
        std::vector<std::string> queries;
        // Loops on the number of queries kept, as an empty one is thrown away and another is
        // drawn.
        while (static_cast<int>(queries.size()) < count) {
            const auto& [artist, title] =
                songs[static_cast<size_t>(stock.below(static_cast<int>(songs.size())))];
            const QStringList a =
                names::norm(Q(artist)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QStringList t = names::norm(Q(title)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            std::vector<std::string> words;
            // One query in ten is an artist's shorthand, one in ten a song's, and eight in ten are
            // words of the drawn song.
            const int kind = stock.below(10);
            if (kind == 0) {  // artist shorthand, maybe with a title word
                // The shorthand is drawn independently of the song, while the title word beside it
                // comes from the song, so the two together may match nothing. That is one reason
                // why queries_with_results can be below 100%.
                words.push_back(artist_short[static_cast<size_t>(
                    stock.below(static_cast<int>(artist_short.size())))]);
                if (stock.chance(0.5) && !t.isEmpty()) words.push_back(t.front().toStdString());
            } else if (kind == 1) {  // song shorthand
                words.push_back(song_short[static_cast<size_t>(
                    stock.below(static_cast<int>(song_short.size())))]);
            } else {  // one to four words of the song, in any order
                QStringList all = t;
                // Six in ten put the artist's words before the title's; the others use the title
                // alone.
                if (stock.chance(0.6)) all = a + t;
                const int n = std::min<int>(static_cast<int>(all.size()), 1 + stock.below(4));
                // Picks where a run of n neighbouring words starts. With five words and n = 3 it
                // is 0, 1 or 2, so the run never goes past the end, and the words keep the order
                // they have in the name.
                const int from = stock.below(static_cast<int>(all.size()) - n + 1);
                for (int i = 0; i < n; ++i) words.push_back(all[from + i].toStdString());
                if (stock.chance(0.3)) {
                    std::string& w =
                        words[static_cast<size_t>(stock.below(static_cast<int>(words.size())))];
                    w = typo(stock, w);
                }
                // Cuts at least one letter and keeps at least one: a word of five letters is left
                // with one to four. This follows the typo step, so the last word can be both
                // mistyped and unfinished.
                if (stock.chance(0.3) && words.back().size() > 2)  // still typing the last word
                    words.back().resize(1 + static_cast<size_t>(stock.below(
                                                static_cast<int>(words.back().size()) - 1)));
            }
            std::string q;
            for (const auto& w : words) q += (q.empty() ? "" : " ") + w;
            if (!q.empty()) queries.push_back(q);
        }
        return queries;
    };
    // Made before the clocks start and used for both limits and for fzf, so that those figures are
    // for the same texts.
    const std::vector<std::string> queries = make_queries(kQueries);
    std::vector<double> times;
    size_t found = 0;
    for (const std::string& q : queries) {
        // The conversion to QString is inside the time here; the rounds on the large library
        // convert first and time the search alone.
        start = Clock::now();
        const auto result = index->search(Q(q), 60);
        times.push_back(ms_since(start));
        found += result.empty() ? 0 : 1;
    }
    // A second pass over the same queries with the limit raised from 60 to 3000, to show what
    // returning many more results costs.
    std::vector<double> times_3000;
    for (const std::string& q : queries) {
        start = Clock::now();
        (void)index->search(Q(q), 3000);
        times_3000.push_back(ms_since(start));
    }

    // --- fzf over the same "artist - title" lines. ---
    double fzf = -1;
    // The shell's `command -v` returns 0 only when fzf is installed. Otherwise the figure stays at
    // -1 and is printed as such.
    if (std::system("command -v fzf >/dev/null 2>&1") == 0 && tmp.isValid()) {
        const QString list = tmp.filePath(QStringLiteral("songs.txt"));
        QFile out(list);
        if (out.open(QIODevice::WriteOnly)) {
            // One line for each song, not each file, so fzf filters fewer lines than the index has
            // rows.
            for (const auto& [artist, title] : songs)
                out.write((artist + " - " + title + "\n").c_str());
            // Closing writes out what is still buffered, so that fzf reads the whole list.
            out.close();
            std::vector<double> fzf_times;
            for (size_t i = 0; i < queries.size(); i += 4) {  // every fourth query
                const std::string cmd =
                    "fzf --filter '" + queries[i] + "' < '" + list.toStdString() + "' > /dev/null";
                // This time includes starting a shell and fzf and reading the list for each query,
                // while the index is already in memory when it is asked.
                start = Clock::now();
                (void)std::system(cmd.c_str());
                fzf_times.push_back(ms_since(start));
            }
            fzf = median(fzf_times);
        }
    }

    // --- The same build from a library database. ---
    double db_build = -1;
    if (tmp.isValid()) {
        db::Connection& con = db::connect(tmp.filePath(QStringLiteral("library.db")));
        // The rows are stored before the clock starts, so db_build covers reading them back and
        // building, but not the inserts.
        fill(con, rows);
        search::Index from_db;
        start = Clock::now();
        from_db.build(con);
        db_build = ms_since(start);
    }

    // --- 200,000 songs: the slowest typed queries and the resident size per song. ---
    const auto words_100k = static_cast<long long>(index->by_word.size());
    // Frees the small index before the large one's first reading. If it went later, its memory
    // would be subtracted from the size of the large index.
    index.reset();
    grow(kLargeSongs);
    std::shuffle(rows.begin(), rows.end(), stock.rng);
    double large_rss_before = 0, large_rss_after = 0;
    {
        // The grown `rows` are already in this reading, so the difference holds neither them nor,
        // once the block ends, the copy.
        large_rss_before = rss_mb();
        std::vector<search::Row> copy = own_copy(rows);
        index = std::make_unique<search::Index>();
        index->build(copy);
    }
    large_rss_after = rss_mb();

    // --- 200,000 songs from a library database: the peak while the index is built against the
    // finished index, the rows read from the database included. ---
    double build_peak_200k = -1, index_200k = -1;
    if (tmp.isValid()) {
        const QString path = tmp.filePath(QStringLiteral("large.db"));
        fill(db::connect(path), rows);
        db::Connection& con = db::connect(path);
        search::Index warm;  // the vocabulary and the connection's caches, made before the count
        warm.build(con);
        // Assigning an empty index drops the content of the warm one before the baseline is read,
        // while what the first build left cached elsewhere stays and is part of the baseline.
        warm = search::Index();
        const double before = rss_mb();
        // The peak has to restart here, as earlier stages may have used more memory than this
        // build does. Where it can't be reset, both figures stay at -1.
        if (reset_peak()) {
            {
                search::Index built;
                built.build(con);
                // VmHWM is the peak of the whole process, so the memory in use before the build is
                // taken off: a peak of 700 MB over a baseline of 300 MB is reported as 400.
                build_peak_200k =
                    static_cast<double>(read_status_bytes("VmHWM:")) / 1048576.0 - before;
                // Read while `built` is still alive; after the block's end the index would be gone
                // from the figure.
                index_200k = rss_mb() - before;
            }
        }
    }
    // The slow end of the typed queries, in rounds: each round's 99th percentile of wall time
    // and of the thread's processor time, the figures being the medians of the rounds.
    const std::vector<std::string> large_queries = make_queries(kLargeQueries);
    std::vector<double> large_times, round_p99, round_p99_cpu;
    double load = 0;
    for (int round = 0; round < kLargeRounds; ++round) {
        // Adds a fifth of each round's load, so the sum is the mean: loads of 2, 2, 3, 3 and 5
        // give 3.
        load += load_average() / kLargeRounds;
        std::vector<double> wall, cpu;
        for (const std::string& q : large_queries) {
            const QString query = Q(q);
            // The processor clock is read outside the wall clock on both sides, so the cost of
            // reading it does not enter the wall time.
            const double cpu_start = thread_cpu_ms();
            start = Clock::now();
            (void)index->search(query, 60);
            wall.push_back(ms_since(start));
            cpu.push_back(thread_cpu_ms() - cpu_start);
        }
        // The percentile is taken within a round and the median across rounds, so a round
        // disturbed by other programs does not move the figure much.
        round_p99.push_back(percentile(wall, 0.99));
        round_p99_cpu.push_back(percentile(cpu, 0.99));
        // Collects the wall times of all five rounds, 10,000 in total, for the overall maximum.
        large_times.insert(large_times.end(), wall.begin(), wall.end());
    }

    // The median of three builds: the one from the separate copy and the two from `rows`.
    std::printf("index_build_100k_ms: %.1f ms\n", median(builds));
    std::printf("index_build_db_100k_ms: %.1f ms\n", db_build);
    std::printf("query_median_ms: %.3f ms\n", median(times));
    std::printf("query_max_ms: %.3f ms\n", *std::max_element(times.begin(), times.end()));
    std::printf("query_median_limit3000_ms: %.3f ms\n", median(times_3000));
    std::printf("query_max_limit3000_ms: %.3f ms\n",
                *std::max_element(times_3000.begin(), times_3000.end()));
    std::printf("fzf_filter_ms: %.1f ms\n", fzf);
    std::printf("index_rss_mb: %.1f MB\n", rss_after - rss_before);
    std::printf("index_heap_mb: %.1f MB\n", heap_after - heap_before);
    std::printf("index_words: %lld words\n", words_100k);
    std::printf("queries_with_results: %.0f %%\n",
                100.0 * static_cast<double>(found) / static_cast<double>(queries.size()));
    std::printf("query_p99_ms: %.3f ms\n", median(round_p99));
    // The processor time of the same queries: on a busy machine, what the search itself costs.
    std::printf("query_p99_cpu_ms: %.3f ms\n", median(round_p99_cpu));
    // How busy the machine was meanwhile (the mean of the one-minute load at each round).
    std::printf("query_p99_load_average: %.1f load (%d cores)\n", load,
                static_cast<int>(std::thread::hardware_concurrency()));
    // The slowest single search of all rounds, so one interruption by the system is enough to
    // raise it, unlike the 99th percentile above.
    std::printf("query_max_200k_ms: %.3f ms\n",
                *std::max_element(large_times.begin(), large_times.end()));
    // Turns MiB back into bytes and divides by songs, not by rows: 200 MB for 200,000 songs are
    // 1,049 bytes each, second files included.
    std::printf("index_rss_per_song_bytes: %.0f bytes\n",
                (large_rss_after - large_rss_before) * 1048576.0 / kLargeSongs);
    // The peak while 200,000 songs are built from a database, beside the finished index.
    std::printf("index_build_peak_mb_200k: %.1f MB\n", build_peak_200k);
    std::printf("index_200k_mb: %.1f MB\n", index_200k);
    return 0;
}
