#include "core/songs/playlists.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/fsops.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/moves/journal.h"
#include "platform/files.h"

namespace playlists {

const std::array<Format, 5> FORMATS{{
    {"m3u8", "M3U8 playlist - works almost everywhere (recommended)", ".m3u8"},
    {"m3u", "M3U playlist - for older programs", ".m3u"},
    {"pls", "PLS playlist", ".pls"},
    {"xspf", "XSPF playlist (VLC and others)", ".xspf"},
    {"txt", "Song list - Artist - Title, to print or share", ".txt"},
}};

const std::array<const char*, 4> READABLE{".m3u", ".m3u8", ".pls", ".xspf"};

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Encodes strictly in Windows-1252; false when a character has no byte there.
bool encode_cp1252(const QString& text, QByteArray& out) {
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(static_cast<char>(c));
            continue;
        }
        const auto* hit = std::find(std::begin(text::CP1252_HIGH), std::end(text::CP1252_HIGH), c);
        if (c == 0 || hit == std::end(text::CP1252_HIGH)) return false;
        out.append(static_cast<char>(0x80 + (hit - std::begin(text::CP1252_HIGH))));
    }
    return true;
}

// Encodes `text` in `encoding` onto `out`; false (and `out` as it was) when a character has no
// byte there.
bool encode(const QString& text, Encoding encoding, QByteArray& out) {
    switch (encoding) {
        case Encoding::Utf8:
        case Encoding::Utf8Bom:
            out.append(text.toUtf8());
            return true;
        case Encoding::Cp1252: {
            QByteArray bytes;
            if (!encode_cp1252(text, bytes)) return false;
            out.append(bytes);
            return true;
        }
        case Encoding::Latin1:
            for (const QChar ch : text)
                if (ch.unicode() > 0xFF) return false;
            out.append(text.toLatin1());
            return true;
    }
    return false;
}

// Decodes strictly; none when one of the five unassigned bytes occurs.
std::optional<QString> decode_cp1252(const QByteArray& raw) {
    QString out;
    out.reserve(raw.size());
    for (const char b : raw) {
        const char16_t c = text::cp1252_char(static_cast<unsigned char>(b));
        if (c == 0 && b != 0) return std::nullopt;
        out.append(QChar(c));
    }
    return out;
}

bool is_line_boundary(char16_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D ||
           c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A text that goes on one line of a playlist: every line boundary (CR LF counted once) becomes a
// space, so a title can never start a line of its own.
QString one_line(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!is_line_boundary(c)) {
            out.append(text[i]);
            continue;
        }
        if (c == 0x0D && i + 1 < text.size() && text[i + 1].unicode() == 0x0A) ++i;
        out.append(QLatin1Char(' '));
    }
    return out;
}

// The lines of a text, split at every line boundary.
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!is_line_boundary(c)) continue;
        lines.append(text.mid(start, i - start));
        if (c == 0x0D && i + 1 < text.size() && text[i + 1].unicode() == 0x0A) ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.append(text.mid(start));
    return lines;
}

// Characters XML 1.0 allows in a document; the others are left out of element text.
bool xml_allowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

QByteArray xml_text(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean.append(ch).append(text[i + 1]);
            ++i;
            continue;
        }
        if (ch.isSurrogate() || !xml_allowed(ch.unicode())) continue;
        if (ch == QLatin1Char('&')) {
            clean.append(QLatin1String("&amp;"));
        } else if (ch == QLatin1Char('<')) {
            clean.append(QLatin1String("&lt;"));
        } else if (ch == QLatin1Char('>')) {
            clean.append(QLatin1String("&gt;"));
        } else {
            clean.append(ch);
        }
    }
    return clean.toUtf8();
}

QString last_component(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QByteArray percent_encode(const QString& text) {
    static const char* const kHex = "0123456789ABCDEF";
    QByteArray out;
    for (const char b : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(b);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '-' || u == '~' ||
                          u == '/' || u == ':';
        if (keep) {
            out.append(static_cast<char>(u));
        } else {
            out.append('%').append(kHex[u >> 4]).append(kHex[u & 15]);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QString percent_decode(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            out.append(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.append(in[i]);
        }
    }
    return QString::fromUtf8(out);  // bytes that are not UTF-8 become U+FFFD
}

bool is_web_link(const QString& ref) {
    return ref.startsWith(QLatin1String("http:"), Qt::CaseInsensitive) ||
           ref.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

bool starts_with_drive(const QString& s, qsizetype at = 0) {
    return s.size() >= at + 2 && s[at].unicode() < 128 && s[at].isLetter() &&
           s[at + 1] == QLatin1Char(':');
}

QString entry_path(const Entry& e) {
    if (e.path.isEmpty()) throw Error(QStringLiteral("A playlist entry has no path"));
    return e.path;
}

}  // namespace

QString fmt_for(const QString& path) {
    const QString ext = paths::extension(last_component(path)).toLower();
    for (const Format& f : FORMATS) {
        if (ext == QLatin1String(f.ext)) return QString::fromLatin1(f.key);
    }
    return QString::fromLatin1(FORMATS[0].key);
}

QString save_filters() {
    QStringList filters;
    for (const Format& f : FORMATS) {
        filters << QString::fromUtf8(f.label) + QStringLiteral(" (*") + QString::fromLatin1(f.ext) +
                       QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

const Format* chosen_format(const QString& selected) {
    for (const Format& f : FORMATS) {
        if (selected.startsWith(QString::fromUtf8(f.label))) return &f;
    }
    return nullptr;
}

QString label(const Entry& entry, paths::Style) {
    QString title = entry.title.value_or(QString());
    if (title.isEmpty()) title = paths::stem(last_component(entry_path(entry)));
    const QString text =
        entry.artist.isEmpty() ? title : entry.artist + QLatin1String(" - ") + title;
    return one_line(text);
}

QString rel(const QString& p, const QString& base, bool relative, paths::Style style) {
    if (!relative || p.isEmpty()) return p;
    const QString r = paths::relative(p, base, style);
    if (r.isEmpty()) return p;
    const QString sep = paths::separator(style);
    const QString three =
        QStringLiteral("..") + sep + QStringLiteral("..") + sep + QStringLiteral("..");
    if (r.startsWith(three)) return p;
    return r;
}

QString file_url(const QString& path, paths::Style style) {
    QString abs = paths::absolute(path, style);
    abs.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (style == paths::Style::Windows && abs.startsWith(QLatin1String("//")) &&
        !abs.startsWith(QLatin1String("///"))) {
        // A network song keeps its host: file://nas/share/a.mp3.
        return QStringLiteral("file://") + QString::fromLatin1(percent_encode(abs.mid(2)));
    }
    qsizetype i = 0;
    while (i < abs.size() && abs[i] == QLatin1Char('/')) ++i;
    return QStringLiteral("file:///") + QString::fromLatin1(percent_encode(abs.mid(i)));
}

QByteArray build(const QString& path, const std::vector<Entry>& items, const QString& fmt,
                 bool relative, QStringList* left_out, paths::Style style,
                 std::optional<Encoding> encoding) {
    const QString base = paths::parent(paths::absolute(path, style), style);
    const auto written = [&](const Entry& e) {
        return one_line(rel(entry_path(e), base, relative, style));
    };
    QByteArray out;
    const bool m3u = fmt == QLatin1String("m3u8") || fmt == QLatin1String("m3u");
    const Encoding enc =
        encoding.value_or(fmt == QLatin1String("m3u") ? Encoding::Cp1252 : Encoding::Utf8);
    if ((m3u || fmt == QLatin1String("pls")) && enc == Encoding::Utf8Bom)
        out.append("\xEF\xBB\xBF");
    if (m3u) {
        out.append("#EXTM3U\r\n");
        for (const Entry& e : items) {
            const QString name = label(e, style);
            // A path line that begins with "#" would be a comment to every reader, hiding the
            // song ("#1 Hit.mp3" beside a portable list): "./" keeps it a path to the same file.
            QString where = written(e);
            if (where.trimmed().startsWith(QLatin1Char('#'))) where.prepend(QLatin1String("./"));
            const QString text = QStringLiteral("#EXTINF:-1,") + name + kCrLf + where + kCrLf;
            if (!encode(text, enc, out) && left_out) left_out->append(name);
        }
    } else if (fmt == QLatin1String("pls")) {
        out.append("[playlist]\r\n");
        int n = 0;
        for (const Entry& e : items) {
            const QString num = QString::number(n + 1);
            const QString name = label(e, style);
            const QString text = QStringLiteral("File") + num + QLatin1Char('=') + written(e) +
                                 kCrLf + QStringLiteral("Title") + num + QLatin1Char('=') + name +
                                 kCrLf + QStringLiteral("Length") + num + QStringLiteral("=-1") +
                                 kCrLf;
            if (encode(text, enc, out))
                ++n;
            else if (left_out)
                left_out->append(name);
        }
        out.append(QStringLiteral("NumberOfEntries=%1\r\nVersion=2\r\n").arg(n).toLatin1());
    } else if (fmt == QLatin1String("xspf")) {
        out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        out.append("<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">");
        if (items.empty()) {
            out.append("<trackList />");
        } else {
            out.append("<trackList>");
            for (const Entry& e : items) {
                out.append("<track><location>");
                out.append(xml_text(file_url(entry_path(e), style)));
                out.append("</location>");
                if (e.title && !e.title->isEmpty()) {
                    out.append("<title>").append(xml_text(*e.title)).append("</title>");
                }
                if (!e.artist.isEmpty()) {
                    out.append("<creator>").append(xml_text(e.artist)).append("</creator>");
                }
                out.append("</track>");
            }
            out.append("</trackList>");
        }
        out.append("</playlist>");
    } else if (fmt == QLatin1String("txt")) {
        out.append("\xEF\xBB\xBF");
        QString text;
        int n = 0;
        for (const Entry& e : items) {
            text += QString::number(++n) + QStringLiteral(". ") + label(e, style) + kCrLf;
        }
        if (items.empty()) text = kCrLf;
        out.append(text.toUtf8());
    } else {
        throw Error(QStringLiteral("Unknown playlist type: ") + fmt);
    }
    return out;
}

namespace {

QStringList write_recorded(db::Connection* record, const QString& path,
                           const std::vector<Entry>& items, const QString& fmt, bool relative,
                           paths::Style style, std::optional<Encoding> encoding) {
    const QString key = fmt.isEmpty() ? fmt_for(path) : fmt;
    QStringList left_out;
    const QByteArray data = build(path, items, key, relative, &left_out, style, encoding);
    // The whole file goes to a temporary "<name>.<6 hex digits>.orvtmp" beside it, reaches the
    // disk, and only then takes the name.
    QStringList named;
    std::function<void(const QString&)> naming;
    if (record) {
        naming = [record, &named](const QString& temp) {
            journal::making(*record, temp);
            named.append(temp);
        };
    }
    // The records of temporaries that are gone (renamed or removed) are forgotten; one that is
    // still there stays on record for the start-up recovery.
    const auto forget = [record, &named] {
        for (const QString& temp : named)
            if (!platform::exists(temp)) journal::made(*record, temp);
    };
    std::optional<fsops::SaveFile> file;
    try {
        try {
            file.emplace(path, QStringLiteral(".orvtmp"), naming);
            file->write(data.constData(), static_cast<std::size_t>(data.size()));
        } catch (const fsops::Error& e) {
            throw Error(QStringLiteral("Could not write the playlist %1: %2").arg(path, e.text()));
        }
        file->commit();
    } catch (const std::exception&) {
        file.reset();
        forget();
        throw;
    }
    forget();
    return left_out;
}

}  // namespace

QStringList write(const QString& path, const std::vector<Entry>& items, const QString& fmt,
                  bool relative, paths::Style style, std::optional<Encoding> encoding) {
    return write_recorded(nullptr, path, items, fmt, relative, style, encoding);
}

QStringList write(db::Connection& con, const QString& path, const std::vector<Entry>& items,
                  const QString& fmt, bool relative, paths::Style style,
                  std::optional<Encoding> encoding) {
    return write_recorded(&con, path, items, fmt, relative, style, encoding);
}

QString decode(const QByteArray& raw, Encoding* found) {
    Encoding used = Encoding::Utf8;
    QByteArrayView bytes(raw);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
        used = Encoding::Utf8Bom;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        if (auto cp = decode_cp1252(raw)) {
            text = *std::move(cp);
            used = Encoding::Cp1252;
        } else {
            text = QString::fromLatin1(raw);
            used = Encoding::Latin1;
        }
    }
    if (found) *found = used;
    return text;
}

QString resolve(const QString& p, const QString& base, paths::Style style) {
    QString s = p.trimmed();
    qsizetype a = 0;
    qsizetype b = s.size();
    while (a < b && s[a] == QLatin1Char('"')) ++a;
    while (b > a && s[b - 1] == QLatin1Char('"')) --b;
    s = s.mid(a, b - a);
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        QString rest = s.mid(5);
        QString host;
        if (rest.startsWith(QLatin1String("//"))) {
            const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
            host = rest.mid(2, slash < 0 ? -1 : slash - 2);
            rest = slash < 0 ? QString() : rest.mid(slash);
        }
        for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype cut = rest.indexOf(c);
            if (cut >= 0) rest.truncate(cut);
        }
        rest = percent_decode(rest);
        // A decoded NUL can name no file: it stands as an unreadable character.
        rest.replace(QChar(0), QChar(0xFFFD));
        if (rest.size() >= 3 && rest[0] == QLatin1Char('/') && starts_with_drive(rest, 1)) {
            rest.remove(0, 1);
        } else if (!host.isEmpty() &&
                   host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            // A URL with a host names a network share: file://nas/share/a.mp3.
            rest = QStringLiteral("//") + percent_decode(host) + rest;
        }
        s = rest;
    }
    if (style == paths::Style::Windows) s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QChar sep = paths::separator(style);
    const bool rooted =
        s.startsWith(sep) || (style == paths::Style::Windows && starts_with_drive(s));
    if (!rooted) s = base + sep + s;
    return paths::normalize(s, style);
}

namespace {

// The tracks of an XSPF playlist with a location, in order (web links left out).
std::vector<Entry> parse_xspf(const QByteArray& raw, const QString& base, paths::Style style) {
    std::vector<Entry> out;
    QXmlStreamReader xml(raw);
    // What the reader is collecting inside one `track` element.
    struct Track {
        qsizetype depth;  // depth of the track element itself
        std::size_t slot;
        int child = 0;  // 1: collecting location text, 2: title text
        bool location_seen = false, title_seen = false;
        QString location;
        std::optional<QString> title = QString();
    };
    std::vector<Track> tracks;
    std::vector<std::optional<Entry>> slots;
    qsizetype depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto local = xml.name();
            if (!tracks.empty() && tracks.back().depth == depth - 1) {
                Track& t = tracks.back();
                t.child = 0;
                if (local.endsWith(QLatin1String("location")) && !t.location_seen) {
                    t.location_seen = true;
                    t.child = 1;
                } else if (local.endsWith(QLatin1String("title")) && !t.title_seen) {
                    t.title_seen = true;
                    t.title.reset();
                    t.child = 2;
                }
            }
            if (local.endsWith(QLatin1String("track"))) {
                tracks.push_back(Track{depth, slots.size(), 0, false, false, {}, QString()});
                slots.emplace_back();
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (!tracks.empty() && tracks.back().depth == depth - 1 && tracks.back().child) {
                Track& t = tracks.back();
                if (t.child == 1) t.location += xml.text();
                if (t.child == 2) t.title = t.title.value_or(QString()) + xml.text().toString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!tracks.empty() && tracks.back().depth == depth) {
                Track t = std::move(tracks.back());
                tracks.pop_back();
                if (!t.location.isEmpty() && !is_web_link(t.location)) {
                    Entry e;
                    e.path = resolve(t.location, base, style);
                    e.title = t.title;
                    slots[t.slot] = std::move(e);
                }
            } else if (!tracks.empty() && tracks.back().depth == depth - 1) {
                tracks.back().child = 0;
            }
            --depth;
        }
    }
    if (xml.hasError()) {
        throw Error(QStringLiteral("This XSPF playlist cannot be read: %1 (line %2)")
                        .arg(xml.errorString())
                        .arg(xml.lineNumber()));
    }
    for (auto& s : slots) {
        if (s) out.push_back(std::move(*s));
    }
    return out;
}

// The songs of a PLS playlist in the order of their numbers (web links left out).
std::vector<Entry> parse_pls(const QStringList& lines, const QString& base, paths::Style style) {
    std::vector<Entry> out;
    // Song numbers in numeric order without overflow: by digit count, then text.
    const auto less = [](const QString& x, const QString& y) {
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    };
    std::map<QString, std::pair<std::optional<QString>, QString>, decltype(less)> songs(less);
    static const QRegularExpression kLine(QStringLiteral("^(file|title)(\\d+)=(.*)$"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& line : lines) {
        const auto m = kLine.match(line.trimmed());
        if (!m.hasMatch()) continue;
        QString number = m.captured(2);
        while (number.size() > 1 && number[0] == QLatin1Char('0')) number.remove(0, 1);
        auto& song = songs[number];
        if (m.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
            song.first = m.captured(3);
        } else {
            song.second = m.captured(3);
        }
    }
    for (const auto& [number, song] : songs) {
        if (!song.first || is_web_link(*song.first)) continue;
        out.push_back(Entry{resolve(*song.first, base, style), {}, song.second, {}, {}});
    }
    return out;
}

// The entries of an M3U playlist, each with the title of the #EXTINF line before it (web
// links left out).
std::vector<Entry> parse_m3u(const QStringList& lines, const QString& base, paths::Style style) {
    std::vector<Entry> out;
    QString pending;
    for (const QString& raw_line : lines) {
        const QString line = raw_line.trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char('#'))) {
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            if (line.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive) && comma >= 0) {
                pending = line.mid(comma + 1).trimmed();
            }
            continue;
        }
        if (is_web_link(line)) {
            pending.clear();
            continue;
        }
        out.push_back(Entry{resolve(line, base, style), {}, pending, {}, {}});
        pending.clear();
    }
    return out;
}

}  // namespace

std::vector<Entry> parse(const QString& path, const QByteArray& raw, paths::Style style,
                         Encoding* found) {
    const QString base = paths::parent(paths::absolute(path, style), style);
    const QString ext = paths::extension(last_component(path)).toLower();
    if (ext == QLatin1String(".xspf")) {
        if (found) *found = Encoding::Utf8;
        return parse_xspf(raw, base, style);
    }
    const QStringList lines = split_lines(decode(raw, found));
    if (ext == QLatin1String(".pls")) return parse_pls(lines, base, style);
    return parse_m3u(lines, base, style);
}

std::vector<Entry> read(const QString& path, paths::Style style, Encoding* found) {
    QFile file(path);
    const auto fail = [&](const char* what) {
        return Error(QStringLiteral("Could not %1 the playlist %2: %3")
                         .arg(QLatin1String(what), path, file.errorString()));
    };
    const auto too_large = [&] {
        return Error(QStringLiteral("The playlist %1 is larger than %2 MB, too large to be a "
                                    "playlist")
                         .arg(path)
                         .arg(kMaxPlaylistBytes >> 20));
    };
    if (!file.open(QIODevice::ReadOnly)) throw fail("open");
    if (file.size() > kMaxPlaylistBytes) throw too_large();
    // Read one byte past the cap: a file that grew after its size was asked is caught too.
    const QByteArray raw = file.read(kMaxPlaylistBytes + 1);
    if (file.error() != QFileDevice::NoError) throw fail("read");
    if (raw.size() > kMaxPlaylistBytes) throw too_large();
    return parse(path, raw, style, found);
}

// ---- repair ----------------------------------------------------------------------------------

namespace {

// The newest journal row of one source path.
struct Newest {
    QString dst;
    bool follow = false;  // a done move that no batch kind or note marks as setting aside
};

bool is_device_name(const QString& file_name) {
    static const QRegularExpression kDevice(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9]|conin\\$|conout\\$)(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return kDevice.match(file_name.trimmed()).hasMatch();
}

bool is_network(const QString& path, paths::Style style) {
    if (path.size() < 2 || !paths::is_separator(path[0], style) ||
        !paths::is_separator(path[1], style)) {
        return false;
    }
    return style == paths::Style::Windows || path.size() < 3 || path[2] != QLatin1Char('/');
}

// A move into a "<root> - Quarantine" folder set its song aside (as do Quarantine batches and a
// zip's original kept by the zip-name fix, which the journal query tells).
bool into_quarantine(const QString& dst) {
    static const QRegularExpression kFolder(QStringLiteral("[ ]-[ ]quarantine[\\\\/]"),
                                            QRegularExpression::CaseInsensitiveOption);
    return kFolder.match(dst).hasMatch();
}

// The song key a playlist entry's file name gives.
QString song_key_of(const QString& file_name) {
    const QString stem = paths::stem(file_name);
    const names::Parsed parsed = names::parse(stem);
    return names::song_key(parsed.artist, parsed.title.isEmpty() ? stem : parsed.title);
}

// SQLite's lower(ext) = '.cdg': its lower() changes ASCII letters only.
bool is_cdg(std::string_view ext) {
    static constexpr std::string_view kCdg = ".cdg";
    if (ext.size() != kCdg.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char c =
            ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
        if (c != kCdg[i]) return false;
    }
    return true;
}

// Whether `path` may be looked for on disk, and whether it is there. A path is probed only when
// that is harmless: never a device, never a network host that is not one of the library's own
// folders (that can hang and hands out the user's credentials).
bool probe(const QString& path, const QStringList& roots, paths::Style style,
           const Exists& exists) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    if (style == paths::Style::Windows) {
        if (path.startsWith(QLatin1String("\\\\.\\")) ||
            path.startsWith(QLatin1String("\\\\?\\")) || path.startsWith(QLatin1String("//./")) ||
            path.startsWith(QLatin1String("//?/")) || is_device_name(last_component(path))) {
            return false;
        }
    }
    if (is_network(path, style) && std::none_of(roots.begin(), roots.end(), [&](const QString& r) {
            return paths::is_under(path, r, style);
        })) {
        return false;
    }
    return exists ? exists(path) : QFileInfo::exists(path);
}

// The names and song keys the missing entries may be found by: the library's files are
// compared with these only, so a whole library is not keyed for a short list.
struct Wanted {
    std::unordered_set<std::string> names;  // lower-case file names, UTF-8
    std::vector<QString> keys;              // the song key of each entry (empty where it is here)
    std::unordered_set<QString> key_set;
    std::unordered_set<std::string> artists;  // the artist part of each key, up to its '|'
};

Wanted wanted_for(const std::vector<Entry>& entries, const std::vector<char>& here) {
    Wanted w;
    w.keys.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (here[i]) continue;
        const QString file_name = last_component(entries[i].path);
        const QString lowered = file_name.toLower();
        // A name that is not valid UTF-16 matches no stored name (those are read from UTF-8).
        if (lowered.isValidUtf16()) w.names.insert(lowered.toUtf8().toStdString());
        w.keys[i] = song_key_of(file_name);
        w.key_set.insert(w.keys[i]);
        w.artists.insert(w.keys[i].left(w.keys[i].indexOf(QLatin1Char('|')) + 1).toStdString());
    }
    return w;
}

// Where each journalled source went last, by its folded path: the moves a song can be followed
// through, the ones that set songs aside by their kind (to the Quarantine, a zip's renaming of
// its originals) marked as not to be followed.
std::unordered_map<QString, Newest> journalled_moves(db::Connection& con, paths::Style style) {
    std::unordered_map<QString, Newest> moved;
    // Batches whose moves set songs aside by their kind: few, so read first.
    std::unordered_set<std::string> quarantine;
    std::unordered_set<std::string> zipnames;
    db::Statement kinds = con.prepare(
        QStringLiteral("SELECT batch, kind FROM batches WHERE kind IN ('quarantine', 'zipnames')"));
    while (kinds.step()) {
        (kinds.utf8(1) == "quarantine" ? quarantine : zipnames).emplace(kinds.utf8(0));
    }
    // The folder test waits until a walk reaches the row.
    db::Statement st =
        con.prepare(QStringLiteral("SELECT j.src, j.dst, j.state = 'done', j.batch, "
                                   "substr(COALESCE(j.note, ''), 1, 8) = 'original' FROM journal j "
                                   "WHERE j.state IN ('done', 'undone', 'purged') ORDER BY j.id"));
    std::string batch;
    while (st.step()) {
        bool follow = st.int64(2) != 0;
        if (follow && !(quarantine.empty() && zipnames.empty())) {
            batch.assign(st.utf8(3));
            follow = !quarantine.count(batch) && !(zipnames.count(batch) && st.int64(4) != 0);
        }
        moved[paths::fold(st.text(0), style)] = Newest{st.text(1), follow};
    }
    return moved;
}

// The library's files (broken ones and lyrics left out) that a missing entry may be: by its
// lower-case file name (the first file met), and by its song key (every file, in order).
struct Candidates {
    std::unordered_map<QString, QString> by_name;
    std::unordered_map<QString, std::vector<QString>> by_key;
};

Candidates candidates_for(db::Connection& con, const Wanted& wanted) {
    Candidates out;
    // Names are lowered as bytes when they are ASCII (Unicode lowering agrees there); artists
    // are keyed once each.
    std::unordered_map<std::string, bool> artist_wanted;
    std::string lowered;
    db::Statement st = con.prepare(
        QStringLiteral("SELECT path, artist, title, ext FROM files WHERE status != 'broken'"));
    while (st.step()) {
        if (is_cdg(st.utf8(3))) continue;
        const std::string_view path = st.utf8(0);
        std::size_t cut = path.size();
        while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') --cut;
        const std::string_view name = path.substr(cut);
        if (!text::ascii_lower(name, lowered)) {
            lowered = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                          .toLower()
                          .toUtf8()
                          .toStdString();
        }
        if (wanted.names.count(lowered)) {
            out.by_name.try_emplace(
                QString::fromStdString(lowered),
                QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
        }
        const std::string_view artist_bytes = st.utf8(1);
        const std::string_view title_bytes = st.utf8(2);
        if (artist_bytes.empty() && title_bytes.empty()) continue;
        auto [seen, fresh] = artist_wanted.try_emplace(std::string(artist_bytes), false);
        if (fresh) {
            const QString part = names::song_key(st.text(1), QString());
            seen->second = wanted.artists.count(part.toStdString()) > 0;
        }
        if (!seen->second) continue;
        const QString key = names::song_key(st.text(1), st.text(2));
        if (wanted.key_set.count(key)) {
            out.by_key[key].push_back(
                QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
        }
    }
    return out;
}

// Finds the missing entry `e` (song key `key`): through the journal's moves, then by its file
// name, then by its song key (the file of the same extension first); sets `new_path` and `how`.
void find_moved(Entry& e, const QString& key, const std::unordered_map<QString, Newest>& moved,
                const Candidates& found, const std::function<bool(const QString&)>& probe_path,
                paths::Style style) {
    const QString& p = e.path;
    QString q = paths::fold(p, style);
    for (int hops = 0; hops < 20; ++hops) {
        const auto it = moved.find(q);
        if (it == moved.end() || !it->second.follow || into_quarantine(it->second.dst)) break;
        const QString next = it->second.dst;
        q = paths::fold(next, style);
        if (probe_path(next)) {
            e.new_path = next;
            break;
        }
    }
    if (e.new_path) {
        e.how = QString::fromLatin1(BY_JOURNAL);
        return;
    }
    const QString file_name = last_component(p);
    if (const auto hit = found.by_name.find(file_name.toLower());
        hit != found.by_name.end() && probe_path(hit->second)) {
        e.new_path = hit->second;
        e.how = QString::fromLatin1(BY_NAME);
        return;
    }
    if (const auto list = found.by_key.find(key); list != found.by_key.end()) {
        const QString ext = paths::extension(file_name).toLower();
        std::optional<QString> first;
        for (const QString& cand : list->second) {
            if (!probe_path(cand)) continue;
            if (!first) first = cand;
            if (cand.toLower().endsWith(ext)) {
                e.new_path = cand;
                break;
            }
        }
        if (!e.new_path) e.new_path = first;
        if (e.new_path) {
            e.how = QString::fromLatin1(BY_SONG);
            return;
        }
    }
    e.how = QString::fromLatin1(NOT_FOUND);
}

}  // namespace

void repair(db::Connection& con, std::vector<Entry>& entries, const QStringList& roots,
            paths::Style style, const Exists& exists) {
    const auto probe_path = [&](const QString& path) { return probe(path, roots, style, exists); };
    // Songs where the playlist says need no database at all: the common case costs only the
    // disk checks. Nothing is filled in before the maps are read, so a database error leaves
    // every entry untouched.
    std::vector<char> here(entries.size());
    bool all_here = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        here[i] = probe_path(entries[i].path) ? 1 : 0;
        all_here = all_here && here[i];
    }
    if (all_here) {
        for (Entry& e : entries) {
            e.new_path = e.path;
            e.how = QString::fromLatin1(OK);
        }
        return;
    }
    const Wanted wanted = wanted_for(entries, here);
    const std::unordered_map<QString, Newest> moved = journalled_moves(con, style);
    const Candidates found = candidates_for(con, wanted);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        e.new_path.reset();
        if (here[i]) {
            e.new_path = e.path;
            e.how = QString::fromLatin1(OK);
            continue;
        }
        find_moved(e, wanted.keys[i], moved, found, probe_path, style);
    }
}

int version_rank(const QString& ext) {
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mkv")) return 0;
    if (ext == QLatin1String(".zip")) return 1;
    if (ext == QLatin1String(".mp3")) return 2;
    return 3;
}

const FileRecord& pick_version(const std::vector<FileRecord>& files) {
    const auto rank = [](const FileRecord& f) { return version_rank(f.ext); };
    const FileRecord* best = &files.front();
    for (const FileRecord& f : files) {
        if (std::pair(rank(f), f.path.size()) < std::pair(rank(*best), best->path.size())) {
            best = &f;
        }
    }
    return *best;
}

}  // namespace playlists
