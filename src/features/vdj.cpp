#include "features/vdj.h"

#include <expat.h>

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/text.h"

namespace vdj {
namespace {

// The parser's current line. Expat 2.9 adds 64-bit position calls and deprecates the old ones.
std::uint64_t line_of(XML_Parser parser) {
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
    return XML_GetCurrentLineNumber64(parser);
#else
    return XML_GetCurrentLineNumber(parser);
#endif
}

struct Open {
    Song song;
    int depth = 0;  // depth of the Song element
    bool tags = false, scan = false;
};

struct State {
    XML_Parser parser = nullptr;
    const std::function<bool(const Song&)>* on_song = nullptr;
    std::vector<Open> open;  // Song elements being read, innermost last
    int depth = 0;
    bool stopped = false;
    QString refusal;
    std::int64_t max_value_bytes = kMaxValueBytes;
};

// The sentence for a database holding a value larger than the reader takes.
QString too_large(XML_Parser parser, std::int64_t max_value_bytes) {
    return QStringLiteral(
               "The DJ database is not well-formed XML (line %1: a value larger than "
               "%2 bytes).")
        .arg(line_of(parser))
        .arg(numbers::thousands(max_value_bytes));
}

QString attr(const XML_Char** attrs, const char* name) {
    for (int i = 0; attrs[i]; i += 2)
        if (std::strcmp(attrs[i], name) == 0) return QString::fromUtf8(attrs[i + 1]);
    return {};
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<State*>(user);
    ++st.depth;
    for (int i = 0; attrs[i]; i += 2) {
        if (std::int64_t(std::strlen(attrs[i + 1])) > st.max_value_bytes) {
            st.refusal = too_large(st.parser, st.max_value_bytes);
            XML_StopParser(st.parser, XML_FALSE);
            return;
        }
    }
    if (std::strcmp(name, "Song") == 0) {
        Open o;
        o.depth = st.depth;
        o.song.path = attr(attrs, "FilePath");
        st.open.push_back(std::move(o));
        return;
    }
    if (st.open.empty() || st.open.back().depth != st.depth - 1) return;
    Open& o = st.open.back();
    if (!o.tags && std::strcmp(name, "Tags") == 0) {
        o.tags = true;
        o.song.artist = attr(attrs, "Author");
        o.song.title = attr(attrs, "Title");
    } else if (!o.scan && std::strcmp(name, "Scan") == 0) {
        o.scan = true;
        o.song.bpm = attr(attrs, "Bpm");
        o.song.key = attr(attrs, "Key");
    }
}

void XMLCALL on_end(void* user, const XML_Char* name) {
    auto& st = *static_cast<State*>(user);
    if (!st.open.empty() && st.open.back().depth == st.depth && std::strcmp(name, "Song") == 0) {
        const Song song = std::move(st.open.back().song);
        st.open.pop_back();
        if (!(*st.on_song)(song)) {
            st.stopped = true;
            XML_StopParser(st.parser, XML_FALSE);
        }
    }
    --st.depth;
}

// The database never declares entities; a file that does is refused, which also rules out
// entity-expansion bombs.
void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& st = *static_cast<State*>(user);
    st.refusal = QStringLiteral("The DJ database declares entities, which it never should.");
    XML_StopParser(st.parser, XML_FALSE);
}

// The character of every byte of a single-byte encoding, -1 for a byte that stands for none;
// nothing for an encoding the system does not know, one whose bytes may join into a character
// (Shift_JIS, UTF-16 ...), or one that does not keep ASCII where ASCII is. Windows-1252 is known
// even where the system's converters lack it.
std::optional<std::array<int, 256>> byte_map(const char* name) {
    std::array<int, 256> map{};
    if (QStringDecoder(name).isValid()) {
        for (int b = 0; b < 256; ++b) {
            const char bytes[2] = {static_cast<char>(b), 'A'};
            QStringDecoder decode(name, QStringDecoder::Flag::Stateless);
            const QString text = decode(QByteArrayView(bytes, 2));
            if (text.size() != 2 || text[1] != QLatin1Char('A')) return std::nullopt;
            const char16_t c = text[0].unicode();
            map[b] = decode.hasError() || c == 0xFFFD || QChar::isSurrogate(c) ? -1 : int(c);
        }
    } else if (QByteArrayView(name).compare("windows-1252", Qt::CaseInsensitive) == 0 ||
               QByteArrayView(name).compare("cp1252", Qt::CaseInsensitive) == 0) {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = text::cp1252_char(static_cast<unsigned char>(b));
            map[b] = c == 0 && b != 0 ? -1 : int(c);
        }
    } else {
        return std::nullopt;
    }
    for (int b = 0; b < 0x80; ++b)
        if (map[b] != b) return std::nullopt;
    return map;
}

// Lets the reader take a database whose declaration names a single-byte encoding other than
// the few the XML reader knows itself (windows-1252, ISO-8859-15, KOI8-R ...).
int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
    const auto map = name ? byte_map(name) : std::nullopt;
    if (!map) return XML_STATUS_ERROR;
    std::copy(map->begin(), map->end(), info->map);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Where the parser stands in its input, in bytes (-1 when unknown). Newer expat marks this call
// deprecated for a 64-bit twin that older expat lacks; the old call is the one both have.
std::int64_t byte_index(XML_Parser parser) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return XML_GetCurrentByteIndex(parser);
#pragma GCC diagnostic pop
}

}  // namespace

QString default_db() {
    return QDir::homePath() + QStringLiteral("\\Documents\\VirtualDJ\\database.xml");
}

void each_song(const QString& path, const std::function<bool(const Song&)>& on_song,
               std::int64_t max_value_bytes) {
    if (!QFileInfo(path).isFile()) return;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) throw Error(0, QStringLiteral("Out of memory reading the DJ database."));
    State st;
    st.parser = parser.get();
    st.on_song = &on_song;
    st.max_value_bytes = max_value_bytes;
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, &on_start, &on_end);
    XML_SetEntityDeclHandler(st.parser, &on_entity);
    XML_SetUnknownEncodingHandler(st.parser, &on_unknown_encoding, nullptr);
    XML_SetParamEntityParsing(st.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    try {
        fsops::InFile in(path);
        // Smaller pieces than the largest value, so a value over it is seen before much more of
        // it is held.
        const int chunk =
            static_cast<int>(std::clamp<std::int64_t>(max_value_bytes / 4, 4096, 1 << 20));
        std::int64_t fed = 0;
        for (;;) {
            void* buffer = XML_GetBuffer(st.parser, chunk);
            if (!buffer) throw Error(0, QStringLiteral("Out of memory reading the DJ database."));
            const std::size_t n = in.read(static_cast<char*>(buffer), std::size_t(chunk));
            fed += static_cast<std::int64_t>(n);
            const XML_Status status = XML_ParseBuffer(st.parser, static_cast<int>(n), n == 0);
            if (st.stopped) return;
            if (!st.refusal.isEmpty()) throw Error(0, st.refusal);
            if (status != XML_STATUS_OK)
                throw Error(
                    static_cast<int>(XML_GetErrorCode(st.parser)),
                    QStringLiteral("The DJ database is not well-formed XML (line %1: %2).")
                        .arg(line_of(st.parser))
                        .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(st.parser)))));
            if (n == 0) return;
            // The reader holds a tag or a comment until its end has come: what it holds past its
            // last event is the one piece still open. One larger than any value may be is
            // refused before more of it is read.
            const std::int64_t at = byte_index(st.parser);
            if (fed - std::max<std::int64_t>(at, 0) > max_value_bytes + chunk)
                throw Error(0, too_large(st.parser, max_value_bytes));
        }
    } catch (const vdj::Error&) {
        throw;
    } catch (const core::Error& e) {
        throw Error(e.code(), e.text());
    }
}

std::vector<Song> read_songs(const QString& path, std::int64_t limit) {
    std::vector<Song> songs;
    each_song(path.isEmpty() ? default_db() : path, [&](const Song& song) {
        songs.push_back(song);
        return limit <= 0 || static_cast<std::int64_t>(songs.size()) < limit;
    });
    return songs;
}

QString write_m3u(const QStringList& paths, const QString& dest) {
    QByteArray text("#EXTM3U\r\n");
    for (const QString& p : paths) text += p.toUtf8() + "\r\n";
    fsops::write_atomic(dest, text);
    return dest;
}

}  // namespace vdj
