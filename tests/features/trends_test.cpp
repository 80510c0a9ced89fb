/*
 * Exercises the trends feature against a local HTTPS server: chart fetching and caching, matching
 * songs to the library, the weekly report, dismissals, store links and cover pictures. The fixture
 * points both service hosts at that server and replaces the clock, so a test sets a reply, moves
 * the time and then checks the result, the requests made and the files written. Library matching
 * runs against a scripted index instead of real searches. The server's replies and its request log
 * are shared with its handler, so they are changed and read under one mutex.
 */
#include "features/trends.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>

#include "core/library/names.h"
#include "features/fake_index.h"
#include "support/https_fixture.h"

using testsupport::Conn;
using testsupport::FakeIndex;
using testsupport::HttpRequest;
using Json = config::Json;

namespace {

// A real picture's bytes (PNG), of some thousand bytes.
std::string picture_bytes(int seed = 1) {
    QImage image(64, 64, QImage::Format_RGB32);
    // The colours vary from pixel to pixel so that the PNG does not compress to almost nothing;
    // cover_file does not keep a body of 500 bytes or less. The same seed gives the same bytes,
    // which lets a test compare a stored file with a fresh call.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + seed) % 256, (y * 53) % 256, (x * y + seed) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes.toStdString();
}

// A local stand-in for the chart feed and the music search: answers with what the test set.
class Trends : public testsupport::HttpsTest {
protected:
    void SetUp() override {
        HttpsTest::SetUp();
        // Paths starting with "/pic" get the picture and any other path gets the JSON body, so one
        // server plays both hosts and the picture store. The path is logged before the answer goes
        // out, so a test sees it once its call has returned.
        server_ = start([this](const HttpRequest& r, Conn& c) {
            std::lock_guard lock(mutex_);
            paths_.push_back(r.path);
            if (r.path.rfind("/pic", 0) == 0)
                c.send(200, picture_, picture_type_);
            else
                c.send(status_, body_);
        });
        trends::set_hosts({server_->url(""), server_->url("")});
        // The clock reads `now_` at each call, so a test ages the cache by adding seconds to it.
        trends::set_clock([this] { return now_; });
    }
    void TearDown() override {
        // The clock function captures this fixture and must be dropped before the fixture is
        // destroyed.
        trends::set_clock({});
        trends::set_hosts({});
        HttpsTest::TearDown();
    }
    // Status and body change together under the lock, so the handler cannot pair a new status with
    // an old body.
    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Returns a copy, which stays valid while the handler goes on adding paths.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    // Connections to port 1 on the local machine are expected to be refused at once, which gives a
    // network failure without waiting for a timeout.
    void go_offline() { trends::set_hosts({"https://127.0.0.1:1", "https://127.0.0.1:1"}); }
    static std::string chart(const std::vector<std::pair<std::string, std::string>>& songs) {
        Json results = Json::array();
        int i = 0;
        for (const auto& [a, t] : songs) {
            const std::string n = std::to_string(++i);
            results.push_back({{"artistName", a},
                               {"name", t},
                               {"artworkUrl100", "https://img.example/" + n + "/100x100bb.jpg"},
                               {"url", "https://music.example/" + n}});
        }
        return Json{{"feed", {{"results", results}}}}.dump();
    }
    // Has a separate JSON parser judge the written file, so a mistake shared by the program's own
    // reader and writer would still show. It needs jq on the path: if jq cannot start, the result
    // is false. With -e, a file holding just null or false fails too.
    static bool jq_accepts(const QString& path) {
        QProcess jq;
        jq.start("jq", {"-e", ".", path});
        return jq.waitForFinished(10000) && jq.exitCode() == 0;
    }

    std::unique_ptr<testsupport::HttpsServer> server_;
    // Guards the reply fields and `paths_`, which the server's handler uses as well. Tests that
    // set the picture directly must take it too.
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
    std::string picture_ = picture_bytes();
    std::string picture_type_ = "image/png";
    std::vector<std::string> paths_;
    double now_ = 1767225600;  // 2026-01-01
};

TEST_F(Trends, ChartIsCachedForAWeekAndFallsBackWhenOffline) {
    // The notes show the day in local time, so the expected text is worked out the same way and
    // holds in any time zone.
    const QString date = QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime().toString("MMM dd");
    // Nothing cached and no network: empty and "offline", no file written.
    go_offline();
    auto [none, offline] = trends::apple_chart();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(offline, "offline");
    EXPECT_FALSE(QFile::exists(trends::CACHE()));

    // Another chart already in the cache is kept by every rewrite.
    QFile other(trends::CACHE());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // This entry has a different country in its key ("gb", not "us"), so it cannot answer the
    // default request, yet it must survive when that chart is stored.
    other.write(R"({"apple2|gb|50": {"at": 1.5, "items": []}})");
    other.close();

    trends::set_hosts({server_->url(""), server_->url("")});
    reply(200, chart({{"Mara Quillon", "Silver Harbor Lights"}, {"Ben Ost", "Halo"}}));
    auto [items, note] = trends::apple_chart();
    EXPECT_EQ(note, "updated today");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].rank, 2);
    EXPECT_EQ(items[1].title, "Halo");
    EXPECT_EQ(paths().back(), "/api/v2/us/music/most-played/50/songs.json");
    const QByteArray text = [] {
        QFile f(trends::CACHE());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Compares the exact text, so the spacing after colons and commas and the order of the keys
    // are part of the check. The prefix stops before the new chart's time value.
    EXPECT_TRUE(
        text.startsWith(R"({"apple2|gb|50": {"at": 1.5, "items": []}, "apple2|us|50": {"at": )"))
        << text.toStdString();
    EXPECT_TRUE(jq_accepts(trends::CACHE()));

    const std::size_t requests = paths().size();
    // One second short of a week is still fresh: the cached chart is given and the request count
    // stays the same.
    now_ += trends::WEEK - 1;
    EXPECT_EQ(trends::apple_chart().second, "cached " + date);
    EXPECT_EQ(paths().size(), requests);

    // Forced, or a week old: fetched again; a failed fetch gives the stale chart.
    reply(500, "down");
    EXPECT_EQ(trends::apple_chart("us", 50, true).second, "offline - showing " + date);
    // The age is now exactly WEEK, which already counts as too old. The failed forced fetch did
    // not renew the stored time, or this call would have answered "cached".
    now_ += 1;
    auto [stale, stale_note] = trends::apple_chart();
    EXPECT_EQ(stale_note, "offline - showing " + date);
    EXPECT_EQ(stale.size(), 2u);
    // Two more requests: the forced one and the one for the expired chart.
    EXPECT_EQ(paths().size(), requests + 2);

    // A body that is not JSON, or not UTF-8, is a failed fetch too.
    for (const std::string bad : {"<html>", "{\"feed\": {\"results\": [{\"name\": \"\xff\"}]}}"}) {
        // Both bodies arrive with status 200, so it is the parsing that must turn them into a
        // failed fetch and bring back the stored chart.
        reply(200, bad);
        EXPECT_EQ(trends::apple_chart().second, "offline - showing " + date);
    }
}

// A cached chart whose time lies outside the calendar reads as a chart without a time: never
// "cached" or "showing" a date, never kept for a week.
TEST_F(Trends, ACachedTimeOutsideTheCalendarReadsAsNoTime) {
    for (const char* at : {"1e+18", "-1e+18", "1.7976931348623157e308", "253402300800"}) {
        SCOPED_TRACE(at);
        QFile cache(trends::CACHE());
        // Truncating replaces the chart that the previous round fetched, so each time value is
        // tried on its own.
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cache.write(QByteArray(R"({"apple2|us|50": {"at": )") + at +
                    R"(, "items": [{"artist": "A", "title": "B", "rank": 1}]}})");
        cache.close();
        go_offline();
        const auto [none, offline] = trends::apple_chart();
        // The entry does hold a song, but without a usable time it is not even shown as a stale
        // chart.
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(offline, "offline");
        trends::set_hosts({server_->url(""), server_->url("")});
        reply(200, chart({{"X", "Y"}}));
        // A time far in the future must not make the entry look fresh, so a request is made and
        // its chart wins.
        EXPECT_EQ(trends::apple_chart().second, "updated today");
    }
}

TEST_F(Trends, ChartKeepsOnlyHttpsAddressesAndTakesAnyShapeOfFeed) {
    reply(200, R"J({"feed": {"results": [{"name": "A", "artworkUrl100": "http://x/a.jpg",
                  "url": "javascript:alert(1)"}, {"artistName": "B"}]}})J");
    auto [items, note] = trends::apple_chart();
    ASSERT_EQ(items.size(), 2u);
    // A plain http picture and a javascript link are both dropped to empty text, while the song
    // itself stays in the list.
    EXPECT_EQ(items[0].art, "");
    EXPECT_EQ(items[0].url, "");
    EXPECT_EQ(items[1].title, "");
    // A result without a name still takes its place, so the ranks match the positions in the feed.
    EXPECT_EQ(items[1].rank, 2);

    reply(200, R"({"nofeed": 1})");
    // Forced, because the chart fetched just above is still fresh. Valid JSON without a feed
    // counts as a successful fetch of no songs and is cached as such, as the next call shows.
    auto [empty, fresh] = trends::apple_chart("us", 50, true);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(fresh, "updated today");
    EXPECT_TRUE(trends::apple_chart().second.startsWith("cached "));

    // A cache that is not JSON counts as empty and is replaced by the next fetch.
    QFile broken(trends::CACHE());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not json");
    broken.close();
    reply(200, chart({{"X", "Y"}}));
    EXPECT_EQ(trends::apple_chart().second, "updated today");
    EXPECT_TRUE(jq_accepts(trends::CACHE()));
}

// JSON nested past the limit, in a reply or in a data file, is refused as a broken text before
// anything copies or walks it.
TEST_F(Trends, TextsNestedTooDeeplyAreRefusedLikeBrokenOnes) {
    // Brackets nested 100000 deep and correctly closed: the text is valid JSON, so the depth alone
    // is the reason to refuse it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    reply(200, "{\"feed\": {\"results\": [], \"x\": " + deep + "}}");
    EXPECT_EQ(trends::apple_chart().second, "offline");
    // get_json lets the error out, while apple_chart and lookup_art turn it into "offline" and an
    // empty answer.
    EXPECT_THROW(trends::get_json(server_->url("/x")), config::JsonTooDeep);
    reply(200,
          "{\"results\": [{\"artistName\": \"A\", \"trackName\": \"B\", \"x\": " + deep + "}]}");
    EXPECT_TRUE(trends::lookup_art("A", "B", "us").empty());
    EXPECT_TRUE(trends::art_info().empty());  // not remembered: asked again next time

    QFile cache(trends::CACHE());
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cache.write(QByteArray::fromStdString("{\"apple2|gb|50\": " + deep + "}"));
    cache.close();
    reply(200, chart({{"X", "Y"}}));
    EXPECT_EQ(trends::apple_chart().second, "updated today");
    EXPECT_TRUE(jq_accepts(trends::CACHE()));
    // The refused cache was moved aside under an "unreadable" name before the new one was written,
    // so its content is not lost.
    EXPECT_EQ(QFileInfo(trends::CACHE())
                  .dir()
                  .entryList({"trends_cache.json.unreadable-*"}, QDir::Files)
                  .size(),
              1);
}

TEST(OwnedSong, CarefulMatchWantsTheSameTitleAndOneArtistWord) {
    FakeIndex index;
    const QString k = names::song_key("Mara Quillon", "Silver Harbor Lights");
    struct Case {
        QString library_key;
        bool owned;
    } cases[] = {
        {"and mara quillon reeds|silver harbor lights", true},
        {"amara quillon|silver harbor lights", true},  // a plain substring test
        {"mara quillon|silver harbor", false},
        {"ben ost|silver harbor lights", false},
    };
    // The index offers the library key for any search, so the outcome rests on the matching in
    // `owned` and not on the search. Title "silver harbor" fails because it lacks "lights"; "ben
    // ost" fails because it shares no word with the artist.
    for (const auto& c : cases) {
        FakeIndex one;
        one.add(c.library_key);
        one.answer_all({c.library_key});
        EXPECT_EQ(trends::owned(one, "Mara Quillon", "Silver Harbor Lights"), c.owned)
            << c.library_key.toStdString();
    }
    // The exact key needs no search, whatever the spelling.
    index.add(k);
    // Case, word order, the comma, "the" and the bracketed "(Karaoke)" all vanish when the key is
    // built, so this spelling gives the key added above and is found by direct lookup.
    EXPECT_TRUE(trends::owned_song(index, "the QUILLON, Mara", "Silver Harbor Lights (Karaoke)"));
    EXPECT_TRUE(index.searches.empty());
    // An empty artist takes the first song of that title, by anyone.
    FakeIndex any;
    any.add("ben ost|silver harbor lights");
    any.answer_all({"ben ost|silver harbor lights"});
    EXPECT_TRUE(trends::owned_song(any, "", "Silver Harbor Lights [Live]"));
    // The bracketed part is removed before searching. The text is compared exactly, trailing
    // spaces included.
    EXPECT_EQ(any.searches.front(), "Silver Harbor Lights   ");
}

TEST(OwnedLoose, TypedRequestsCountOnlyWhenEveryTitleWordIsThere) {
    FakeIndex index;
    index.add("mara quillon|silver harbor lights");
    index.add("brook tessaly|halo");
    index.add("ben ost|it is you");
    // Each search returns all three songs, so a wrong candidate is always on offer and must be
    // turned down by the word checks.
    index.answer_all(
        {"mara quillon|silver harbor lights", "brook tessaly|halo", "ben ost|it is you"});
    struct Case {
        QString artist, title;
        QString expect;  // "" for none
    } cases[] = {
        {"", "silver harbor lights mara quilon", "mara quillon|silver harbor lights"},
        {"", "silver harbor lites mara quilon", ""},
        {"Silver Harbor Lights", "Mara Quillon", "mara quillon|silver harbor lights"},
        {"", "halo tessaly", ""},  // one-word title that is not the request's title
        {"Tessaly Brook", "Halo", "brook tessaly|halo"},
        {"", "it is you ben ost", ""},              // a title of small words never counts loosely
        {"ben ost", "silver harbor lights x", ""},  // the artist shares no word
        {"", "harbor", ""},                         // one word is never searched
    };
    // In the first case "quilon" is misspelt, but all three title words are present and "mara"
    // matches the artist. In the second, "lites" leaves the title word "lights" unmatched, so
    // nothing is found. The third has artist and title swapped and still counts.
    for (const auto& c : cases) {
        const auto song = trends::owned_loose(index, c.artist, c.title);
        EXPECT_EQ(song ? song->key() : QString(), c.expect)
            << c.artist.toStdString() << " / " << c.title.toStdString();
    }
    // Filler words only: searched with all of them.
    index.searches.clear();
    trends::owned_loose(index, "", "in the");
    // Small words are normally left out of the search text; here that would leave nothing to
    // search for.
    EXPECT_EQ(index.searches.back(), "in the");
}

TEST_F(Trends, WeeklyReportMergesSightingsAndLeavesDismissedSongsOut) {
    const auto& bar = trends::BAR_FAVORITES();
    std::vector<std::pair<std::string, std::string>> songs = {
        {bar[3].artist.toStdString(), bar[3].title.toStdString()},  // also a bar favourite
        {"Ben Ost", "Halo"},
        {"Ben Ost", "Halo (Radio Edit)"},  // the same song again
        {"Owned Artist", "Owned Song"},
    };
    // With these the chart has 34 entries, enough to push the missing songs past the report's
    // limit of 25.
    for (int i = 0; i < 30; ++i) songs.push_back({"Filler", "Song " + std::to_string(i)});
    reply(200, chart(songs));
    FakeIndex index;
    index.add(names::song_key("Owned Artist", "Owned Song"), {"/lib/owned.zip"});
    index.add(names::song_key(bar[0].artist, bar[0].title), {"/lib/a.mp3", "/lib/b.mp4"});
    // Must come before the report: a dismissed song is neither counted as checked nor listed.
    trends::dismiss(bar[1].artist, bar[1].title);

    const trends::Report r = trends::weekly_report(index);
    EXPECT_EQ(r.chart_note, "updated today");
    // Of the 34 chart entries, one merges with a bar favourite and one repeats "Halo", which
    // leaves 32. With the nine favourites that makes 41 songs; two are owned, so 39 are missing
    // and the list is cut to 25.
    EXPECT_EQ(r.checked, 9 + 32);  // bar favourites less one, then the new chart songs
    EXPECT_EQ(r.have, 2);
    ASSERT_EQ(r.owned.size(), 2u);
    EXPECT_EQ(r.owned[0].path, "/lib/a.mp3");  // the first file of the song
    EXPECT_EQ(r.owned[1].path, "/lib/owned.zip");
    ASSERT_EQ(r.missing.size(), 25u);
    EXPECT_EQ(r.missing[0].title, bar[3].title);
    // The song keeps the source where it was first met, but the chart adds its second reason and
    // the picture address.
    EXPECT_EQ(r.missing[0].source, "bar");
    ASSERT_EQ(r.missing[0].reasons.size(), 2u);
    EXPECT_EQ(r.missing[0].reasons[1].second, "#1 most played on Apple Music this week");
    EXPECT_TRUE(r.missing[0].art.startsWith("https://img.example/"));
    EXPECT_EQ(r.missing[1].title, "Halo");
    // Both chart entries for "Halo" count as reasons, which lifts it above the songs with one.
    EXPECT_EQ(r.missing[1].reasons.size(), 2u);
    EXPECT_EQ(r.missing[2].title, bar[2].title);  // then one-reason songs in the order met
    for (const auto& item : r.missing) EXPECT_NE(item.title, bar[1].title);
    EXPECT_EQ(
        r.week,
        "Week of " + QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime().toString("MMM dd"));

    // Offline with nothing cached: only the bar favourites (less the dismissed one).
    QFile::remove(trends::CACHE());
    // The cache file had to go first: its chart is still fresh and would have been used without
    // any request.
    go_offline();
    const trends::Report off = trends::weekly_report(index);
    EXPECT_EQ(off.chart_note, "offline");
    EXPECT_EQ(off.checked, 9);
}

TEST_F(Trends, DismissalsAreSortedOnceEachAndAnUnreadableFileIsKept) {
    trends::dismiss("Zed", "Song");
    trends::dismiss("Abe", "Song");
    trends::dismiss("zed", "song");
    QFile f(trends::DISMISSED());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // "Zed" and "zed" give the same key, so two entries remain from three calls, in key order and
    // not in the order of dismissal.
    EXPECT_EQ(f.readAll(), R"(["abe|song", "zed|song"])");
    f.close();
    EXPECT_TRUE(jq_accepts(trends::DISMISSED()));

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[\"keep|me\", oops");
    f.close();
    // Reading a broken file gives an empty set; the next dismissal then saves a new file and puts
    // the broken one aside.
    EXPECT_TRUE(trends::dismissed().empty());
    trends::dismiss("New", "One");
    const QStringList aside = QDir(QFileInfo(trends::DISMISSED()).path())
                                  .entryList({"trends_dismissed.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(trends::DISMISSED()).dir().filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The old text is kept byte for byte, so a hand repair remains possible. Its "keep|me" is not
    // carried into the new set.
    EXPECT_EQ(kept.readAll(), "[\"keep|me\", oops");
    EXPECT_EQ(trends::dismissed(), std::set<QString>{"new|one"});
}

TEST(FindLinks, FourStoresInOrderWithFormEncodedSearches) {
    const auto links = trends::find_links("Mara Quillon", "Silver Harbor Lights");
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].first, "Amazon");
    EXPECT_TRUE(links[0].second.endsWith("/s?k=Mara+Quillon+Silver+Harbor+Lights&i=digital-music"));
    EXPECT_EQ(links[1].first, "iTunes");
    EXPECT_TRUE(links[1].second.endsWith("/us/search?term=Mara+Quillon+Silver+Harbor+Lights"));
    EXPECT_EQ(links[2].first, "Karaoke Version");
    // This store's search puts the title before the artist, unlike the two above.
    EXPECT_TRUE(
        links[2].second.endsWith("/afp/search.html?query=Silver+Harbor+Lights+Mara+Quillon"));
    EXPECT_EQ(links[3].first, "YouTube (check it first)");
    for (const auto& [label, url] : links) EXPECT_TRUE(url.startsWith("https://"));
    // An empty artist leaves a leading plus. The slash and ampersand must be escaped or they would
    // change the address, and "Ü" becomes its two UTF-8 bytes.
    EXPECT_TRUE(trends::find_links("", "A/B & Ü")[1].second.endsWith("term=+A%2FB+%26+%C3%9C"));
}

TEST_F(Trends, CoverLookupsAreRememberedAndPicturesFetchedOnce) {
    // The title pass takes another artist's song of the same title.
    reply(200, R"({"results": [{"artistName": "X", "trackName": "Other"},
        {"artistName": "Someone Else", "trackName": "Halo", "artworkUrl100":
         "https://127.0.0.1:1/100x100bb.jpg", "trackViewUrl": "https://music.example/halo"}]})");
    // The first result fails on its title. The second has the right title by another artist, which
    // is accepted when no result matches both.
    auto answer = trends::lookup_art("Ben Ost", "Halo");
    EXPECT_EQ(answer["url"], "https://music.example/halo");
    const std::size_t requests = paths().size();
    // The remembered answer is stored under the song's key, so other letter case finds it without
    // a request.
    EXPECT_EQ(trends::lookup_art("ben ost", "HALO")["url"], "https://music.example/halo");
    EXPECT_EQ(paths().size(), requests);
    EXPECT_TRUE(paths().back().find("/search?term=Ben+Ost+Halo&entity=song&limit=3&country=us") ==
                0);

    // No acceptable result: an empty answer is remembered; no connection: nothing is.
    reply(200, R"({"results": [{"artistName": "Zed", "trackName": "Nope",
                   "trackViewUrl": "http://plain/x"}]})");
    EXPECT_TRUE(trends::lookup_art("Ben Ost", "Other Song").empty());
    // The stored key may hold the artist words in either order; what matters is that an entry
    // exists although the answer was empty.
    EXPECT_TRUE(
        trends::art_info().contains("ost ben|other song") ||
        trends::art_info().contains(names::song_key("Ben Ost", "Other Song").toStdString()));
    go_offline();
    EXPECT_TRUE(trends::lookup_art("New", "Song").empty());
    // A failed connection says nothing about the song, so it must be asked again once the network
    // is back.
    EXPECT_FALSE(trends::art_info().contains(names::song_key("New", "Song").toStdString()));
    EXPECT_TRUE(jq_accepts(trends::ART_INFO()));

    // The 200-pixel picture is fetched once; a body of 500 bytes or less is fetched again.
    trends::set_hosts({server_->url(""), server_->url("")});
    const QString art = QString::fromStdString(server_->url("/pic/100x100bb.jpg"));
    const QString file = trends::cover_file(art);
    ASSERT_FALSE(file.isEmpty());
    // The address names a 100-pixel picture; the size in its last part is rewritten to 200 before
    // the request.
    EXPECT_EQ(paths().back(), "/pic/200x200bb.jpg");
    const std::size_t before = paths().size();
    EXPECT_EQ(trends::cover_file(art), file);
    EXPECT_EQ(paths().size(), before);
    EXPECT_EQ(trends::cover_file("http://127.0.0.1/pic.jpg"), "");
    EXPECT_EQ(trends::cover_file(""), "");
    // The download's temporary name must not remain once the picture is in place.
    EXPECT_FALSE(QFile::exists(file + ".part"));

    // The row has no song file of its own, so its picture comes from the art address and its link
    // is passed through unchanged.
    const auto [picture, link] =
        trends::cover_for({"", art, "https://music.example/row", "A", "B"});
    EXPECT_EQ(picture, file);
    EXPECT_EQ(link, "https://music.example/row");
}

TEST_F(Trends, PicturesAreCutAtTheirCapAndTwoJobsShareOneDownload) {
    {
        std::lock_guard lock(mutex_);
        // The whole PNG lies at the front, so the body still counts as a picture after the tail is
        // cut.
        picture_ = picture_bytes() + std::string(2500000, 'q');  // a picture, then junk
    }
    const QString art = QString::fromStdString(server_->url("/pic/big.jpg"));
    std::vector<QString> got(4);
    std::vector<std::thread> jobs;
    // Each job writes its own slot of `got`, which already has its full size, so the results need
    // no lock.
    for (int i = 0; i < 4; ++i) jobs.emplace_back([&, i] { got[i] = trends::cover_file(art); });
    for (auto& j : jobs) j.join();
    for (const QString& g : got) EXPECT_EQ(g, got[0]);
    // The stored file ends at 2000000 bytes although more than 2500000 were offered.
    EXPECT_EQ(QFileInfo(got[0]).size(), 2000000);
    // One hit for four jobs: the others take the file that the first one fetched.
    EXPECT_EQ(server_->hits(), 1);
}

// A cover address answering 200 with a page that is no picture: nothing is kept, and the next
// call asks again, until a picture comes. A page kept by an earlier version is fetched again.
TEST_F(Trends, ACoverThatIsNoPictureIsNotKept) {
    // Well over 500 bytes, so the page is refused for its content and not for its size.
    const std::string page =
        "<!DOCTYPE html><html><body>" + std::string(2000, 'x') + "</body></html>";
    {
        std::lock_guard lock(mutex_);
        picture_ = page;
        picture_type_ = "text/html";
    }
    const QString art = QString::fromStdString(server_->url("/pic/page/100x100bb.jpg"));
    EXPECT_EQ(trends::cover_file(art), "");
    EXPECT_EQ(trends::cover_file(art), "");
    // Two calls make two requests, so a refusal is not remembered.
    EXPECT_EQ(server_->hits(), 2);
    // Hidden files are listed too, so a leftover under a dotted name would also fail the test.
    EXPECT_TRUE(QDir(trends::ART_DIR()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    {
        std::lock_guard lock(mutex_);
        picture_ = picture_bytes();
        picture_type_ = "image/png";
    }
    const QString file = trends::cover_file(art);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(server_->hits(), 3);
    EXPECT_EQ(trends::cover_file(art), file);
    EXPECT_EQ(server_->hits(), 3);

    // The page as an earlier version stored it: replaced by the picture at the next call.
    {
        // The inner scope closes the file, so the page is fully written before cover_file looks at
        // it.
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write(page.data(), qint64(page.size()));
    }
    EXPECT_EQ(trends::cover_file(art), file);
    // A file being there is not enough: its content is checked as well, and the page leads to a
    // fourth request that stores the picture under the same name.
    EXPECT_EQ(server_->hits(), 4);
    QFile again(file);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll().toStdString(), picture_bytes());
}

}  // namespace
