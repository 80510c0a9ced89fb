#include "core/songs/tags/layout.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "core/base/fsops.h"

namespace tags::layout {

namespace {

constexpr std::int64_t kChunk = 1 << 20;
constexpr std::int64_t kMaxTag = 256 << 20;  // a larger ID3v2 tag is taken for damage
constexpr int kMaxBlocks = 100000;

// Random reads of one file, bounded by its size.
class Reader {
public:
    explicit Reader(const QString& path) : file_(path), size_(file_.size()) {}
    std::int64_t size() const { return size_; }

    // Exactly `n` bytes at `offset`, or false when the file ends before.
    bool at(std::int64_t offset, void* out, std::int64_t n) {
        if (offset < 0 || n < 0 || offset > size_ - n) return false;
        return static_cast<std::int64_t>(file_.read_at(offset, static_cast<char*>(out),
                                                       static_cast<std::size_t>(n))) == n;
    }
    std::optional<QByteArray> bytes(std::int64_t offset, std::int64_t n) {
        QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
        if (!at(offset, out.data(), n)) return std::nullopt;
        return out;
    }
    // Feeds [offset, offset + n) to `hash` in pieces.
    bool hash(QCryptographicHash& hash, std::int64_t offset, std::int64_t n) {
        if (offset < 0 || n < 0 || offset > size_ - n) return false;
        QByteArray buffer(static_cast<qsizetype>(std::min(n, kChunk)), Qt::Uninitialized);
        while (n > 0) {
            const std::int64_t piece = std::min(n, kChunk);
            if (!at(offset, buffer.data(), piece)) return false;
            hash.addData(QByteArrayView(buffer.constData(), static_cast<qsizetype>(piece)));
            offset += piece;
            n -= piece;
        }
        return true;
    }

private:
    fsops::InFile file_;
    std::int64_t size_;
};

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
std::uint32_t le32(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           p[0];
}
// A 28-bit size written seven bits a byte; nothing when a byte has its top bit set.
std::optional<std::uint32_t> syncsafe(const unsigned char* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return std::nullopt;
    return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) |
           p[3];
}
void put_syncsafe(QByteArray& out, std::uint32_t n) {
    for (int shift : {21, 14, 7, 0}) out.append(static_cast<char>((n >> shift) & 0x7f));
}
void put_be(QByteArray& out, std::uint32_t n, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((n >> (8 * i)) & 0xff));
}
void add_number(QCryptographicHash& hash, std::int64_t n) {
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&n), sizeof n));
}

// The end of a leading ID3v2 tag (0 when there is none); nothing when its header is damaged.
std::optional<std::int64_t> id3v2_end(Reader& in, std::int64_t at = 0) {
    unsigned char h[10];
    if (!in.at(at, h, 10) || std::memcmp(h, "ID3", 3) != 0) return at;
    const auto size = syncsafe(h + 6);
    if (!size || h[3] < 2 || h[3] > 4) return std::nullopt;
    const std::int64_t end = at + 10 + *size + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
    if (end > in.size()) return std::nullopt;
    return end;
}

// The length of an ID3v1 tag at the end of the file (128 or 0).
std::int64_t id3v1_length(Reader& in, std::int64_t from) {
    char t[3];
    if (in.size() - from >= 128 && in.at(in.size() - 128, t, 3) && std::memcmp(t, "TAG", 3) == 0)
        return 128;
    return 0;
}

// The stretches of an MP3 the player hears: the MPEG frames between the leading ID3v2 tag and a
// final ID3v1 tag.
std::optional<std::vector<Piece>> mpeg_pieces(Reader& in) {
    const auto start = id3v2_end(in);
    if (!start) return std::nullopt;
    const std::int64_t end = in.size() - id3v1_length(in, *start);
    if (end <= *start) return std::nullopt;
    return std::vector<Piece>{{*start, end - *start}};
}

// The stretches of a FLAC file the player hears: its stream description and its frames.
std::optional<std::vector<Piece>> flac_pieces(Reader& in) {
    const auto start = id3v2_end(in);
    if (!start) return std::nullopt;
    std::int64_t pos = *start;
    char magic[4];
    if (!in.at(pos, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return std::nullopt;
    pos += 4;
    std::vector<Piece> pieces;
    for (int blocks = 0;; ++blocks) {
        unsigned char h[4];
        if (blocks > kMaxBlocks || !in.at(pos, h, 4)) return std::nullopt;
        const std::int64_t length = (std::int64_t{h[1]} << 16) | (h[2] << 8) | h[3];
        // The stream description says how the frames are to be heard.
        if ((h[0] & 0x7f) == 0) {
            if (pos + 4 + length > in.size()) return std::nullopt;
            pieces.push_back({pos + 4, length});
        }
        pos += 4 + length;
        if (pos > in.size()) return std::nullopt;
        if (h[0] & 0x80) break;
    }
    const std::int64_t end = in.size() - id3v1_length(in, pos);
    if (end <= pos) return std::nullopt;
    pieces.push_back({pos, end - pos});
    return pieces;
}

std::optional<std::vector<Piece>> pieces_of(Reader& in, Kind kind) {
    if (kind == Kind::Mpeg) return mpeg_pieces(in);
    if (kind == Kind::Flac) return flac_pieces(in);
    return std::nullopt;
}

std::optional<QByteArray> pieces_digest(Reader& in, Kind kind) {
    const auto pieces = pieces_of(in, kind);
    if (!pieces) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const Piece& p : *pieces)
        if (!in.hash(hash, p.at, p.size)) return std::nullopt;
    return hash.result();
}

// Whether two stretches of two files hold the same bytes.
bool same_bytes(Reader& a, const Piece& in_a, Reader& b, const Piece& in_b) {
    if (in_a.size != in_b.size) return false;
    QByteArray x(static_cast<qsizetype>(std::min(in_a.size, kChunk)), Qt::Uninitialized);
    QByteArray y(x.size(), Qt::Uninitialized);
    for (std::int64_t done = 0; done < in_a.size;) {
        const std::int64_t piece = std::min(in_a.size - done, kChunk);
        if (!a.at(in_a.at + done, x.data(), piece) || !b.at(in_b.at + done, y.data(), piece) ||
            std::memcmp(x.constData(), y.constData(), static_cast<std::size_t>(piece)) != 0)
            return false;
        done += piece;
    }
    return true;
}

// ---- MP4 --------------------------------------------------------------------------------------

struct Box {
    char type[4];
    std::int64_t data;  // where the content starts, after the header
    std::int64_t end;
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The boxes that tile [begin, end) exactly; nothing when they don't.
std::optional<std::vector<Box>> boxes(Reader& in, std::int64_t begin, std::int64_t end) {
    std::vector<Box> out;
    for (std::int64_t pos = begin; pos < end;) {
        unsigned char h[16];
        if (end - pos < 8 || !in.at(pos, h, 8)) return std::nullopt;
        std::int64_t size = be32(h);
        std::int64_t header = 8;
        if (size == 1) {
            if (end - pos < 16 || !in.at(pos + 8, h + 8, 8)) return std::nullopt;
            const std::uint64_t large = be64(h + 8);
            if (large > static_cast<std::uint64_t>(end - pos)) return std::nullopt;
            size = static_cast<std::int64_t>(large);
            header = 16;
        } else if (size == 0) {
            size = end - pos;  // up to the end of its parent
        }
        if (size < header || size > end - pos) return std::nullopt;
        Box b{};
        std::memcpy(b.type, h + 4, 4);
        b.data = pos + header;
        b.end = pos + size;
        out.push_back(b);
        pos += size;
        if (out.size() > static_cast<std::size_t>(kMaxBlocks)) return std::nullopt;
    }
    return out;
}

// Every chunk offset of every track, in order; nothing when a table is damaged.
bool chunk_offsets(Reader& in, const Box& parent, std::vector<std::int64_t>& out, int depth) {
    const auto children = boxes(in, parent.data, parent.end);
    if (!children) return false;
    for (const Box& b : *children) {
        if (b.is("trak") || b.is("mdia") || b.is("minf") || b.is("stbl")) {
            if (depth > 8 || !chunk_offsets(in, b, out, depth + 1)) return false;
        } else if (b.is("stco") || b.is("co64")) {
            const int width = b.is("stco") ? 4 : 8;
            unsigned char h[8];
            if (!in.at(b.data, h, 8)) return false;
            const std::int64_t count = be32(h + 4);
            if (count * width > b.end - b.data - 8) return false;
            const auto table = in.bytes(b.data + 8, count * width);
            if (!table) return false;
            const auto* p = reinterpret_cast<const unsigned char*>(table->constData());
            for (std::int64_t i = 0; i < count; ++i) {
                out.push_back(width == 4 ? std::int64_t{be32(p + i * 4)}
                                         : static_cast<std::int64_t>(be64(p + i * 8)));
            }
        }
    }
    return true;
}

std::optional<QByteArray> mp4_digest(Reader& in) {
    const auto top = boxes(in, 0, in.size());
    if (!top) return std::nullopt;
    std::vector<Box> media;
    std::vector<std::int64_t> offsets;
    bool has_index = false;
    for (const Box& b : *top) {
        if (b.is("mdat")) media.push_back(b);
        if (b.is("moov")) {
            if (has_index || !chunk_offsets(in, b, offsets, 0)) return std::nullopt;
            has_index = true;
        }
    }
    if (!has_index || media.empty()) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const Box& m : media) {
        add_number(hash, m.end - m.data);
        if (!in.hash(hash, m.data, m.end - m.data)) return std::nullopt;
    }
    // A chunk is found again where it was inside the media data, wherever that data now lies.
    for (const std::int64_t offset : offsets) {
        const auto it = std::find_if(media.begin(), media.end(), [&](const Box& m) {
            return offset >= m.data && offset < m.end;
        });
        if (it == media.end()) return std::nullopt;
        add_number(hash, it - media.begin());
        add_number(hash, offset - it->data);
    }
    return hash.result();
}

// ---- Ogg --------------------------------------------------------------------------------------

struct OggStream {
    QByteArray packet;  // the packet being gathered
    std::int64_t index = 0;
    bool flac = false;
    QCryptographicHash hash{QCryptographicHash::Sha1};
};

void ogg_packet(OggStream& s) {
    const QByteArray& p = s.packet;
    if (s.index == 0)
        s.flac = p.startsWith(
            "\x7f"
            "FLAC");
    // The comment packet is the second of Vorbis, Opus and Speex; FLAC in Ogg keeps its comment
    // in a metadata block of type 4.
    const bool comment = s.flac ? s.index > 0 && !p.isEmpty() && (p[0] & 0x7f) == 4 : s.index == 1;
    if (!comment) {
        add_number(s.hash, s.index);
        add_number(s.hash, p.size());
        s.hash.addData(p);
    }
    ++s.index;
    s.packet.clear();
}

std::optional<QByteArray> ogg_digest(Reader& in) {
    std::map<std::uint32_t, OggStream> streams;
    for (std::int64_t pos = 0; pos < in.size();) {
        unsigned char h[27];
        if (!in.at(pos, h, 27) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::nullopt;
        const int segments = h[26];
        unsigned char lacing[255];
        if (!in.at(pos + 27, lacing, segments)) return std::nullopt;
        std::int64_t length = 0;
        for (int i = 0; i < segments; ++i) length += lacing[i];
        const auto data = in.bytes(pos + 27 + segments, length);
        if (!data) return std::nullopt;
        OggStream& s = streams[le32(h + 14)];
        std::int64_t at = 0;
        for (int i = 0; i < segments; ++i) {
            s.packet.append(data->constData() + at, lacing[i]);
            at += lacing[i];
            if (lacing[i] < 255) ogg_packet(s);
        }
        pos += 27 + segments + length;
    }
    if (streams.empty()) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (auto& [serial, s] : streams) {
        add_number(hash, serial);
        add_number(hash, s.packet.size());  // an unfinished last packet counts too
        s.hash.addData(s.packet);
        hash.addData(s.hash.result());
    }
    return hash.result();
}

// ---- MP3 tag ----------------------------------------------------------------------------------

// Undoes the tag-wide unsynchronisation of ID3v2.2 and 2.3 (0xFF 0x00 stands for 0xFF).
QByteArray resync(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        out.append(in[i]);
        if (static_cast<unsigned char>(in[i]) == 0xff && i + 1 < in.size() && in[i + 1] == 0) ++i;
    }
    return out;
}

bool frame_id_ok(const char* id, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// A text frame holding `value` in the tag's version: UTF-8 in 2.4; Latin-1, or UTF-16 with a
// byte-order mark when the text needs it, in 2.2 and 2.3.
QByteArray text_frame(int version, const char* id, const QString& value) {
    QByteArray body;
    if (version == 4) {
        body.append('\x03');
        body.append(value.toUtf8());
    } else {
        const bool latin1 =
            std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() <= 0xff; });
        if (latin1) {
            body.append('\x00');
            body.append(value.toLatin1());
        } else {
            body.append('\x01');
            body.append("\xff\xfe", 2);
            for (const QChar c : value) {
                body.append(static_cast<char>(c.unicode() & 0xff));
                body.append(static_cast<char>(c.unicode() >> 8));
            }
        }
    }
    QByteArray frame;
    if (version == 2) {
        frame.append(id, 3);
        put_be(frame, static_cast<std::uint32_t>(body.size()), 3);
    } else {
        frame.append(id, 4);
        if (version == 4) {
            put_syncsafe(frame, static_cast<std::uint32_t>(body.size()));
        } else {
            put_be(frame, static_cast<std::uint32_t>(body.size()), 4);
        }
        frame.append("\0\0", 2);
    }
    frame.append(body);
    return frame;
}

// A 30-byte ID3v1 field: Latin-1, "?" for what it cannot hold, cut and padded with zeros.
QByteArray v1_field(const QString& value) {
    QByteArray out;
    for (const QChar c : value)
        out.append(c.unicode() <= 0xff ? static_cast<char>(c.unicode()) : '?');
    out.truncate(30);
    out.append(QByteArray(30 - out.size(), '\0'));
    return out;
}

// Puts the items for the new artist and title (each only when its value is not empty; `make`
// builds it, told whether it is the artist's) where the first replaced item stood, else at the
// end. Every tag kind writes its two new values this way.
template <typename Make>
void insert_new_items(std::vector<QByteArray>& kept, std::optional<std::size_t> insert_at,
                      const QString& artist, const QString& title, Make make) {
    std::vector<QByteArray> added;
    if (!artist.isEmpty()) added.push_back(make(true, artist));
    if (!title.isEmpty()) added.push_back(make(false, title));
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insert_at.value_or(kept.size())),
                added.begin(), added.end());
}

// A leading ID3v2 tag as read: its version, flags and size field (frames and padding), and every
// frame but the artist and title frames, with where the first of those stood.
struct Id3Tag {
    bool present = false;
    int version = 3;  // for a new tag
    std::uint8_t flags = 0;
    std::int64_t old_size = 0;
    std::vector<QByteArray> frames;
    std::optional<std::size_t> insert_at;
};

// Where the frames of a tag body begin: past an extended header, which the new tag leaves out.
std::optional<qsizetype> id3_frames_start(const QByteArray& body, int version, std::uint8_t flags) {
    if (version <= 2 || !(flags & 0x40)) return 0;
    if (body.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    qsizetype pos = 0;
    if (version == 3) {
        pos = 4 + static_cast<qsizetype>(be32(p));
    } else {
        const auto n = syncsafe(p);
        if (!n) return std::nullopt;
        pos = static_cast<qsizetype>(*n);
    }
    if (pos > body.size()) return std::nullopt;
    return pos;
}

// Walks the frames of a tag body from `pos` into `tag`; false when one cannot be followed.
bool read_id3_frames(const QByteArray& body, qsizetype pos, Id3Tag& tag) {
    const int version = tag.version;
    const int id_len = version == 2 ? 3 : 4;
    const int header_len = version == 2 ? 6 : 10;
    const char* artist_id = version == 2 ? "TP1" : "TPE1";
    const char* title_id = version == 2 ? "TT2" : "TIT2";
    // The length of the frame at `at` read one way or the other; 2.4 sizes are syncsafe, but some
    // writers put plain ones there.
    auto frame_length = [&](qsizetype at, bool plain) -> std::optional<std::int64_t> {
        const auto* p = reinterpret_cast<const unsigned char*>(body.constData()) + at;
        if (version == 2) return (std::int64_t{p[3]} << 16) | (p[4] << 8) | p[5];
        if (version == 3 || plain) return std::int64_t{be32(p + 4)};
        const auto n = syncsafe(p + 4);
        if (!n) return std::nullopt;
        return std::int64_t{*n};
    };
    auto fits = [&](qsizetype at, std::optional<std::int64_t> n) {
        if (!n || *n > body.size() - at - header_len) return false;
        const qsizetype next = at + header_len + static_cast<qsizetype>(*n);
        return next + header_len > body.size() || body[next] == '\0' ||
               frame_id_ok(body.constData() + next, id_len);
    };
    while (pos + header_len <= body.size() && body[pos] != '\0') {
        if (!frame_id_ok(body.constData() + pos, id_len)) return false;
        std::optional<std::int64_t> n = frame_length(pos, false);
        if (version == 4 && !fits(pos, n) && fits(pos, frame_length(pos, true)))
            n = frame_length(pos, true);
        if (!n || *n > body.size() - pos - header_len) return false;
        const qsizetype length = header_len + static_cast<qsizetype>(*n);
        const QByteArray frame = body.mid(pos, length);
        if (frame.startsWith(artist_id) || frame.startsWith(title_id)) {
            if (!tag.insert_at) tag.insert_at = tag.frames.size();
        } else {
            tag.frames.push_back(frame);
        }
        pos += length;
    }
    return true;
}

// The file's leading ID3v2 tag (an absent one as a new 2.3 tag); nothing when it cannot be
// followed.
std::optional<Id3Tag> read_id3v2(Reader& in) {
    Id3Tag tag;
    unsigned char h[10];
    tag.present = in.at(0, h, 10) && std::memcmp(h, "ID3", 3) == 0;
    if (!tag.present) return tag;
    const auto size = syncsafe(h + 6);
    if (!size || h[3] < 2 || h[3] > 4 || *size > kMaxTag) return std::nullopt;
    tag.version = h[3];
    tag.flags = h[5];
    tag.old_size = *size;
    if (tag.version == 2 && (tag.flags & 0x40)) return std::nullopt;  // 2.2 compression: unknown
    const auto raw = in.bytes(10, *size);
    if (!raw) return std::nullopt;
    const QByteArray body = (tag.version < 4 && (tag.flags & 0x80)) ? resync(*raw) : *raw;
    const std::optional<qsizetype> start = id3_frames_start(body, tag.version, tag.flags);
    if (!start || !read_id3_frames(body, *start, tag)) return std::nullopt;
    return tag;
}

// The new tag as written at the start of the file, of `tag`'s frames (the new ones among them),
// with no unsynchronisation and no extended header; empty where there was no tag and none is
// needed. Nothing when it would be too large.
std::optional<QByteArray> id3v2_bytes(const Id3Tag& tag) {
    QByteArray body;
    for (const QByteArray& f : tag.frames) body.append(f);
    const bool footer = tag.version == 4 && (tag.flags & 0x10);
    std::int64_t size = body.size();
    if (!footer) {
        // The tag keeps its size while the frames fit, so the sound stays where it was.
        size = body.size() <= tag.old_size ? tag.old_size : body.size() + 1024;
    }
    if (size > kMaxTag) return std::nullopt;
    if (!tag.present && body.isEmpty()) return QByteArray();
    const std::uint8_t new_flags = tag.flags & ~0xc0;
    QByteArray head("ID3");
    head.append(static_cast<char>(tag.version));
    head.append('\0');
    head.append(static_cast<char>(new_flags));
    put_syncsafe(head, static_cast<std::uint32_t>(size));
    head.append(body);
    head.append(QByteArray(static_cast<qsizetype>(size - body.size()), '\0'));
    if (footer) {
        QByteArray foot = head.left(10);
        foot.replace(0, 3, "3DI");
        head.append(foot);
    }
    return head;
}

}  // namespace

std::optional<QByteArray> sound_digest(const QString& path, Kind kind) {
    Reader in(path);
    switch (kind) {
        case Kind::Mpeg:
        case Kind::Flac:
            return pieces_digest(in, kind);
        case Kind::Mp4:
            return mp4_digest(in);
        case Kind::Ogg:
            return ogg_digest(in);
    }
    return std::nullopt;
}

std::optional<std::vector<Piece>> sound_pieces(const QString& path, Kind kind) {
    Reader in(path);
    return pieces_of(in, kind);
}

bool same_sound(const QString& song, const std::vector<Piece>& pieces, const Plan& plan,
                const QString& copy, Kind kind) {
    Reader copied(copy);
    const auto found = pieces_of(copied, kind);
    if (!found || found->size() != pieces.size()) return false;
    const std::int64_t shift = static_cast<std::int64_t>(plan.head.size()) - plan.keep_from;
    std::optional<Reader> original;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& was = pieces[i];
        const Piece& now = (*found)[i];
        if (was.size != now.size) return false;
        // Carried over in the kept bytes, byte for byte, to just this place.
        if (was.at >= plan.keep_from && was.at + was.size <= plan.keep_to &&
            now.at == was.at + shift)
            continue;
        if (!original) original.emplace(song);
        if (!same_bytes(*original, was, copied, now)) return false;
    }
    return true;
}

std::optional<Plan> plan_mp3(const QString& path, const QString& artist, const QString& title) {
    Reader in(path);
    std::optional<Id3Tag> tag = read_id3v2(in);
    if (!tag) return std::nullopt;
    const int version = tag->version;
    insert_new_items(
        tag->frames, tag->insert_at, artist, title, [&](bool is_artist, const QString& value) {
            const char* id =
                is_artist ? (version == 2 ? "TP1" : "TPE1") : (version == 2 ? "TT2" : "TIT2");
            return text_frame(version, id, value);
        });
    const std::optional<QByteArray> head = id3v2_bytes(*tag);
    if (!head) return std::nullopt;
    Plan plan;
    plan.head = *head;
    const auto tag_end = id3v2_end(in);
    if (!tag_end) return std::nullopt;
    plan.keep_from = *tag_end;
    plan.keep_to = in.size() - id3v1_length(in, *tag_end);
    if (plan.keep_to <= plan.keep_from) return std::nullopt;
    if (plan.keep_to < in.size()) {
        const auto v1 = in.bytes(plan.keep_to, 128);
        if (!v1) return std::nullopt;
        plan.tail = *v1;
        plan.tail.replace(3, 30, v1_field(title));
        plan.tail.replace(33, 30, v1_field(artist));
    }
    return plan;
}

namespace {

void put_le32(QByteArray& out, std::uint32_t n) {
    for (int shift : {0, 8, 16, 24}) out.append(static_cast<char>((n >> shift) & 0xff));
}

// One Vorbis comment entry "KEY=value" as stored, its length in front.
QByteArray comment_entry(const QByteArray& key, const QString& value) {
    const QByteArray text = key + '=' + value.toUtf8();
    QByteArray out;
    put_le32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
    return out;
}

// The new body of a Vorbis comment block: its vendor and entries kept byte for byte, except the
// artist and title entries.
std::optional<QByteArray> new_comments(const QByteArray& body, const QString& artist,
                                       const QString& title) {
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype n = body.size();
    if (n < 8) return std::nullopt;
    const qsizetype vendor = le32(p);
    if (vendor > n - 8) return std::nullopt;
    qsizetype at = 4 + vendor;
    const std::uint32_t count = le32(p + at);
    at += 4;
    std::vector<QByteArray> kept;
    std::optional<std::size_t> insert_at;
    QByteArray artist_key("ARTIST");
    QByteArray title_key("TITLE");
    bool artist_seen = false;
    bool title_seen = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 4 > n) return std::nullopt;
        const qsizetype length = le32(p + at);
        if (length > n - at - 4) return std::nullopt;
        const QByteArray entry = body.mid(at, 4 + length);
        const QByteArray text = body.mid(at + 4, length);
        const QByteArray key = text.left(text.indexOf('='));
        const QByteArray upper = key.toUpper();
        if (upper == "ARTIST" || upper == "TITLE") {
            if (!insert_at) insert_at = kept.size();
            if (upper == "ARTIST" && !artist_seen) artist_key = key;
            if (upper == "TITLE" && !title_seen) title_key = key;
            (upper == "ARTIST" ? artist_seen : title_seen) = true;
        } else {
            kept.push_back(entry);
        }
        at += 4 + length;
    }
    insert_new_items(kept, insert_at, artist, title, [&](bool is_artist, const QString& value) {
        return comment_entry(is_artist ? artist_key : title_key, value);
    });
    QByteArray out = body.left(4 + vendor);
    put_le32(out, static_cast<std::uint32_t>(kept.size()));
    for (const QByteArray& e : kept) out.append(e);
    out.append(body.mid(at));  // anything after the entries (the framing bit of Ogg) stays
    return out;
}

struct Block {
    int type;
    QByteArray body;
};

}  // namespace

std::optional<Plan> plan_flac(const QString& path, const QString& artist, const QString& title) {
    Reader in(path);
    const auto start = id3v2_end(in);
    if (!start) return std::nullopt;
    Plan plan;
    const auto lead = in.bytes(0, *start + 4);
    if (!lead || !lead->endsWith("fLaC")) return std::nullopt;
    std::vector<Block> blocks;
    std::int64_t pos = *start + 4;
    for (;;) {
        unsigned char h[4];
        if (blocks.size() > static_cast<std::size_t>(kMaxBlocks) || !in.at(pos, h, 4))
            return std::nullopt;
        const std::int64_t length = (std::int64_t{h[1]} << 16) | (h[2] << 8) | h[3];
        const auto body = in.bytes(pos + 4, length);
        if (!body) return std::nullopt;
        blocks.push_back({h[0] & 0x7f, *body});
        pos += 4 + length;
        if (h[0] & 0x80) break;
    }
    if (blocks.empty() || blocks.front().type != 0) return std::nullopt;  // stream info first
    constexpr int kPadding = 1;
    constexpr int kComments = 4;
    std::int64_t old_size = 0;
    for (const Block& b : blocks) old_size += 4 + b.body.size();
    auto comments = std::find_if(blocks.begin(), blocks.end(),
                                 [](const Block& b) { return b.type == kComments; });
    if (comments == blocks.end()) {
        if (artist.isEmpty() && title.isEmpty()) {
            plan.head = *lead;
        } else {
            QByteArray empty;
            put_le32(empty, 0);  // no vendor
            put_le32(empty, 0);  // no entries
            comments = blocks.insert(blocks.begin() + 1, Block{kComments, empty});
        }
    }
    if (comments != blocks.end()) {
        const auto body = new_comments(comments->body, artist, title);
        if (!body || body->size() >= (1 << 24)) return std::nullopt;
        comments->body = *body;
        // A padding block takes up the difference, so the frames stay where they are.
        std::int64_t new_size = 0;
        for (const Block& b : blocks) new_size += 4 + b.body.size();
        const auto padding = std::find_if(blocks.begin(), blocks.end(),
                                          [](const Block& b) { return b.type == kPadding; });
        if (padding != blocks.end()) {
            const std::int64_t fitted = padding->body.size() - (new_size - old_size);
            if (fitted >= 0 && fitted < (1 << 24))
                padding->body = QByteArray(static_cast<qsizetype>(fitted), '\0');
        }
        plan.head = *lead;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const bool last = i + 1 == blocks.size();
            plan.head.append(static_cast<char>((last ? 0x80 : 0) | blocks[i].type));
            put_be(plan.head, static_cast<std::uint32_t>(blocks[i].body.size()), 3);
            plan.head.append(blocks[i].body);
        }
    }
    plan.keep_from = pos;
    plan.keep_to = in.size();
    if (plan.keep_to <= plan.keep_from) return std::nullopt;
    return plan;
}

namespace {

constexpr std::int64_t kMaxOgg = 256 << 20;  // a larger Ogg file goes through the tag library

std::uint32_t ogg_crc(const char* data, qsizetype n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (qsizetype i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<unsigned char>(data[i])) & 0xff];
    return crc;
}

// Sets a page's checksum (its own field counted as zeros).
void seal_page(QByteArray& page) {
    page.replace(22, 4, QByteArray(4, '\0'));
    const std::uint32_t crc = ogg_crc(page.constData(), page.size());
    QByteArray field;
    put_le32(field, crc);
    page.replace(22, 4, field);
}

struct OggPage {
    qsizetype at;
    qsizetype length;
    std::uint32_t serial;
    std::uint32_t sequence;
    std::vector<int> lacing;
    qsizetype data;  // where the segments start
};

// The pages that tile the whole file; nothing when they don't.
std::optional<std::vector<OggPage>> ogg_pages(const QByteArray& file) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.constData());
    std::vector<OggPage> pages;
    for (qsizetype at = 0; at < file.size();) {
        if (at + 27 > file.size() || std::memcmp(b + at, "OggS", 4) != 0) return std::nullopt;
        const int segments = b[at + 26];
        if (at + 27 + segments > file.size()) return std::nullopt;
        OggPage page{at, 27 + segments,     le32(b + at + 14), le32(b + at + 18),
                     {}, at + 27 + segments};
        for (int i = 0; i < segments; ++i) {
            page.lacing.push_back(b[at + 27 + i]);
            page.length += b[at + 27 + i];
        }
        if (at + page.length > file.size()) return std::nullopt;
        pages.push_back(std::move(page));
        at += pages.back().length;
    }
    if (pages.empty()) return std::nullopt;
    return pages;
}

// The header packets of a Vorbis (three) or Opus (two) stream, the page that closes the last of
// them, and the start of the comment packet.
struct OggHeaders {
    std::vector<QByteArray> packets;
    std::size_t last_page = 0;
    QByteArray prefix;
};

// The header packets, each ending on the page that closes it; nothing when the layout is not the
// plain one: the first packet alone on the first page, no other stream and no sound on the
// header pages.
std::optional<OggHeaders> ogg_headers(const QByteArray& file, const std::vector<OggPage>& pages) {
    OggHeaders out;
    std::vector<QByteArray>& packets = out.packets;
    const std::uint32_t serial = pages[0].serial;
    QByteArray gathering;
    std::size_t page_index = 0;
    int headers = 0;
    for (; page_index < pages.size(); ++page_index) {
        const OggPage& page = pages[page_index];
        if (page.serial != serial) return std::nullopt;  // another stream among the headers
        qsizetype at = page.data;
        for (std::size_t i = 0; i < page.lacing.size(); ++i) {
            if (headers != 0 && static_cast<int>(packets.size()) == headers)
                return std::nullopt;  // sound shares the last header page
            gathering.append(file.constData() + at, page.lacing[i]);
            at += page.lacing[i];
            if (page.lacing[i] < 255) {
                packets.push_back(gathering);
                gathering.clear();
                if (packets.size() == 1) {
                    if (packets[0].startsWith("\x01vorbis")) {
                        headers = 3;
                        out.prefix = QByteArray("\x03vorbis");
                    } else if (packets[0].startsWith("OpusHead")) {
                        headers = 2;
                        out.prefix = QByteArray("OpusTags");
                    } else {
                        return std::nullopt;
                    }
                    if (page_index != 0 || i + 1 != page.lacing.size()) return std::nullopt;
                }
            }
        }
        if (headers != 0 && static_cast<int>(packets.size()) == headers && gathering.isEmpty())
            break;
    }
    if (headers == 0 || static_cast<int>(packets.size()) != headers || page_index >= pages.size())
        return std::nullopt;
    out.last_page = page_index;
    return out;
}

// Appends the header packets after the first to `out`, laid out anew in pages of at most 255
// segments like the first page, their granule position 0 where a packet ends on the page and -1
// where none does, numbered from `sequence` on (left at the next number).
void append_header_pages(QByteArray& out, const QByteArray& file, const OggPage& first_page,
                         const std::vector<QByteArray>& packets, std::uint32_t& sequence) {
    std::vector<std::pair<int, bool>> segments;  // lacing value, whether it ends a packet
    QByteArray body;
    for (std::size_t p = 1; p < packets.size(); ++p) {
        const qsizetype length = packets[p].size();
        for (qsizetype done = 0; done + 255 <= length; done += 255)
            segments.emplace_back(255, false);
        segments.emplace_back(static_cast<int>(length % 255), true);
        body.append(packets[p]);
    }
    qsizetype body_at = 0;
    bool continued = false;
    for (std::size_t first = 0; first < segments.size();) {
        const std::size_t count = std::min<std::size_t>(255, segments.size() - first);
        bool ends = false;
        qsizetype length = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            length += segments[i].first;
            ends = ends || segments[i].second;
        }
        QByteArray page = file.mid(first_page.at, 27);
        page[5] = static_cast<char>(continued ? 0x01 : 0x00);
        const std::uint64_t granule = ends ? 0 : ~std::uint64_t{0};
        for (int k = 0; k < 8; ++k) page[6 + k] = static_cast<char>((granule >> (8 * k)) & 0xff);
        QByteArray number;
        put_le32(number, sequence++);
        page.replace(18, 4, number);
        page[26] = static_cast<char>(count);
        for (std::size_t i = first; i < first + count; ++i)
            page.append(static_cast<char>(segments[i].first));
        page.append(body.mid(body_at, length));
        body_at += length;
        seal_page(page);
        out.append(page);
        continued = !segments[first + count - 1].second;
        first += count;
    }
}

// Appends the pages after the headers (those after `last_header`) to `out`, the stream's own
// renumbered so that they follow `sequence`, the number after the new header pages.
void append_later_pages(QByteArray& out, const QByteArray& file, const std::vector<OggPage>& pages,
                        std::size_t last_header, std::uint32_t sequence) {
    const std::uint32_t serial = pages[0].serial;
    const std::int64_t shift = static_cast<std::int64_t>(sequence) -
                               static_cast<std::int64_t>(pages[last_header].sequence) - 1;
    for (std::size_t i = last_header + 1; i < pages.size(); ++i) {
        QByteArray page = file.mid(pages[i].at, pages[i].length);
        if (shift != 0 && pages[i].serial == serial) {
            QByteArray number;
            put_le32(number, static_cast<std::uint32_t>(pages[i].sequence + shift));
            page.replace(18, 4, number);
            seal_page(page);
        }
        out.append(page);
    }
}

}  // namespace

std::optional<Plan> plan_ogg(const QString& path, const QString& artist, const QString& title) {
    Reader in(path);
    if (in.size() > kMaxOgg) return std::nullopt;
    const auto all = in.bytes(0, in.size());
    if (!all) return std::nullopt;
    const QByteArray& file = *all;
    const std::optional<std::vector<OggPage>> pages = ogg_pages(file);
    if (!pages) return std::nullopt;
    std::optional<OggHeaders> headers = ogg_headers(file, *pages);
    if (!headers) return std::nullopt;
    std::vector<QByteArray>& packets = headers->packets;
    if (!packets[1].startsWith(headers->prefix)) return std::nullopt;
    const auto comments = new_comments(packets[1].mid(headers->prefix.size()), artist, title);
    if (!comments) return std::nullopt;
    packets[1] = headers->prefix + *comments;

    QByteArray out = file.left((*pages)[0].length);
    std::uint32_t sequence = (*pages)[0].sequence + 1;
    append_header_pages(out, file, (*pages)[0], packets, sequence);
    append_later_pages(out, file, *pages, headers->last_page, sequence);
    Plan plan;
    plan.head = out;
    plan.keep_from = plan.keep_to = in.size();
    return plan;
}

namespace {

constexpr std::int64_t kMaxIndex = 64 << 20;  // a larger index goes through the tag library

// A box inside a buffer: where it starts, how long its header and the whole box are.
struct MemBox {
    qsizetype at;
    qsizetype header;
    qsizetype size;
    QByteArray type;
};

// The boxes that tile [begin, end) of `buf` exactly; nothing when they don't.
std::optional<std::vector<MemBox>> mem_boxes(const QByteArray& buf, qsizetype begin,
                                             qsizetype end) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf.constData());
    std::vector<MemBox> out;
    for (qsizetype at = begin; at < end;) {
        if (end - at < 8) return std::nullopt;
        qsizetype size = be32(p + at);
        qsizetype header = 8;
        if (size == 1) {
            if (end - at < 16) return std::nullopt;
            const std::uint64_t large = be64(p + at + 8);
            if (large > static_cast<std::uint64_t>(end - at)) return std::nullopt;
            size = static_cast<qsizetype>(large);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) return std::nullopt;
        out.push_back({at, header, size, buf.mid(at + 4, 4)});
        at += size;
    }
    return out;
}

std::optional<MemBox> child(const QByteArray& buf, const MemBox& parent, const char* type) {
    const auto kids = mem_boxes(buf, parent.at + parent.header, parent.at + parent.size);
    if (!kids) return std::nullopt;
    for (const MemBox& k : *kids) {
        if (k.type == type) return k;
    }
    return std::nullopt;
}

// Adds `delta` to the size written in the header of the box at `at`.
bool grow_box(QByteArray& buf, const MemBox& box, qsizetype delta) {
    const std::int64_t size = static_cast<std::int64_t>(box.size) + delta;
    if (box.header == 16) {
        QByteArray field;
        put_be(field, static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32), 4);
        put_be(field, static_cast<std::uint32_t>(size & 0xffffffff), 4);
        buf.replace(box.at + 8, 8, field);
        return true;
    }
    if (size < 8 || size > 0xffffffffLL) return false;
    QByteArray field;
    put_be(field, static_cast<std::uint32_t>(size), 4);
    buf.replace(box.at, 4, field);
    return true;
}

// Moves every chunk offset at or past `from` by `delta`, in place; false when one would not fit.
bool shift_offsets(QByteArray& buf, const MemBox& parent, std::int64_t from, std::int64_t delta,
                   int depth) {
    const auto kids = mem_boxes(buf, parent.at + parent.header, parent.at + parent.size);
    if (!kids || depth > 8) return false;
    for (const MemBox& b : *kids) {
        if (b.type == "trak" || b.type == "mdia" || b.type == "minf" || b.type == "stbl") {
            if (!shift_offsets(buf, b, from, delta, depth + 1)) return false;
        } else if (b.type == "stco" || b.type == "co64") {
            const int width = b.type == "stco" ? 4 : 8;
            const qsizetype data = b.at + b.header;
            if (b.size - b.header < 8) return false;
            auto* p = reinterpret_cast<unsigned char*>(buf.data());
            const std::int64_t count = be32(p + data + 4);
            if (count * width > b.size - b.header - 8) return false;
            for (std::int64_t i = 0; i < count; ++i) {
                unsigned char* e = p + data + 8 + i * width;
                std::int64_t offset =
                    width == 4 ? std::int64_t{be32(e)} : static_cast<std::int64_t>(be64(e));
                if (offset < from) continue;
                offset += delta;
                if (offset < 0 || (width == 4 && offset > 0xffffffffLL)) return false;
                for (int k = 0; k < width; ++k)
                    e[k] = static_cast<unsigned char>((offset >> (8 * (width - 1 - k))) & 0xff);
            }
        }
    }
    return true;
}

// A text item of an MP4 tag list: the item box and its UTF-8 data box.
QByteArray mp4_text_item(const QByteArray& type, const QString& value) {
    const QByteArray text = value.toUtf8();
    QByteArray data;
    put_be(data, static_cast<std::uint32_t>(16 + text.size()), 4);
    data.append("data");
    put_be(data, 1, 4);  // version 0, UTF-8 text
    put_be(data, 0, 4);  // no locale
    data.append(text);
    QByteArray item;
    put_be(item, static_cast<std::uint32_t>(8 + data.size()), 4);
    item.append(type);
    item.append(data);
    return item;
}

// Where the index box lies in the file: [at, end). Nothing when there is none, two, or fragments
// (left to the tag library).
std::optional<std::pair<std::int64_t, std::int64_t>> index_span(Reader& in) {
    const auto top = boxes(in, 0, in.size());
    if (!top) return std::nullopt;
    std::optional<Box> moov_box;
    for (const Box& b : *top) {
        if (b.is("moof")) return std::nullopt;
        if (b.is("moov")) {
            if (moov_box) return std::nullopt;
            moov_box = b;
        }
    }
    if (!moov_box) return std::nullopt;
    // Where the index box begins: the boxes tile the file, so it starts where the one before ends.
    std::int64_t moov_at = 0;
    for (const Box& b : *top) {
        if (b.is("moov")) break;
        moov_at = b.end;
    }
    return std::pair{moov_at, moov_box->end};
}

// The boxes of an index that lead to its tag list, and the free box right after the list.
struct TagListBoxes {
    MemBox root;
    MemBox udta;
    MemBox meta;
    MemBox ilst;
    std::optional<MemBox> free_after;
};

std::optional<TagListBoxes> find_tag_list(const QByteArray& moov) {
    const auto whole = mem_boxes(moov, 0, moov.size());
    if (!whole || whole->size() != 1 || whole->front().type != "moov") return std::nullopt;
    const MemBox root = whole->front();
    const auto udta = child(moov, root, "udta");
    if (!udta) return std::nullopt;
    const auto meta = child(moov, *udta, "meta");
    if (!meta) return std::nullopt;
    // A full box: its version and flags come before its children.
    const auto meta_kids = mem_boxes(moov, meta->at + meta->header + 4, meta->at + meta->size);
    if (!meta_kids) return std::nullopt;
    std::optional<MemBox> ilst;
    std::optional<MemBox> free_after;
    for (std::size_t i = 0; i < meta_kids->size(); ++i) {
        if ((*meta_kids)[i].type == "ilst") {
            ilst = (*meta_kids)[i];
            if (i + 1 < meta_kids->size() &&
                ((*meta_kids)[i + 1].type == "free" || (*meta_kids)[i + 1].type == "skip"))
                free_after = (*meta_kids)[i + 1];
        }
    }
    if (!ilst) return std::nullopt;
    return TagListBoxes{root, *udta, *meta, *ilst, free_after};
}

// The new tag list box: every other item as it was, the two new ones where the first old one of
// them stood.
std::optional<QByteArray> new_tag_list(const QByteArray& moov, const MemBox& ilst,
                                       const QString& artist, const QString& title) {
    const auto items = mem_boxes(moov, ilst.at + ilst.header, ilst.at + ilst.size);
    if (!items) return std::nullopt;
    const QByteArray artist_type(
        "\xa9"
        "ART");
    const QByteArray title_type(
        "\xa9"
        "nam");
    std::vector<QByteArray> kept;
    std::optional<std::size_t> insert_at;
    for (const MemBox& item : *items) {
        if (item.type == artist_type || item.type == title_type) {
            if (!insert_at) insert_at = kept.size();
        } else {
            kept.push_back(moov.mid(item.at, item.size));
        }
    }
    insert_new_items(kept, insert_at, artist, title, [&](bool is_artist, const QString& value) {
        return mp4_text_item(is_artist ? artist_type : title_type, value);
    });
    QByteArray list = moov.mid(ilst.at, ilst.header);
    for (const QByteArray& k : kept) list.append(k);
    if (!grow_box(list, MemBox{0, ilst.header, ilst.size, "ilst"}, list.size() - ilst.size))
        return std::nullopt;
    return list;
}

// Puts `list` in the old list's place in the index `moov` (which ends at `moov_end` in the file).
// A free box after the list gives or takes the difference when it can; else the boxes around the
// list grow, and every chunk offset past the index moves with the data. False when a size or an
// offset would not fit.
bool put_tag_list(QByteArray& moov, const TagListBoxes& at, const QByteArray& list,
                  std::int64_t moov_end) {
    const qsizetype grown = list.size() - at.ilst.size;
    const std::optional<MemBox>& free_after = at.free_after;
    qsizetype free_change = 0;
    if (free_after && free_after->header == 8 && free_after->size - grown >= 8)
        free_change = -grown;
    const std::int64_t delta = grown + free_change;
    if (delta != 0 && !shift_offsets(moov, at.root, moov_end, delta, 0)) return false;
    if (free_change != 0) {
        moov.replace(free_after->at, free_after->size, [&] {
            QByteArray f;
            put_be(f, static_cast<std::uint32_t>(free_after->size + free_change), 4);
            f.append(free_after->type);
            f.append(QByteArray(free_after->size + free_change - 8, '\0'));
            return f;
        }());
    }
    moov.replace(at.ilst.at, at.ilst.size, list);
    if (delta != 0) {
        for (const MemBox* box : {&at.meta, &at.udta, &at.root}) {
            if (!grow_box(moov, *box, static_cast<qsizetype>(delta))) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Plan> plan_mp4(const QString& path, const QString& artist, const QString& title) {
    Reader in(path);
    const auto span = index_span(in);
    if (!span) return std::nullopt;
    const auto [moov_at, moov_end] = *span;
    if (moov_end - moov_at > kMaxIndex) return std::nullopt;
    const auto read_moov = in.bytes(moov_at, moov_end - moov_at);
    if (!read_moov) return std::nullopt;
    QByteArray moov = *read_moov;
    const std::optional<TagListBoxes> boxes_to_list = find_tag_list(moov);
    if (!boxes_to_list) return std::nullopt;
    const std::optional<QByteArray> list = new_tag_list(moov, boxes_to_list->ilst, artist, title);
    if (!list || !put_tag_list(moov, *boxes_to_list, *list, moov_end)) return std::nullopt;

    Plan plan;
    if (moov_end == in.size()) {
        plan.keep_from = 0;
        plan.keep_to = moov_at;
        plan.tail = moov;
    } else {
        if (moov_at > kMaxIndex) return std::nullopt;
        const auto before = in.bytes(0, moov_at);
        if (!before) return std::nullopt;
        plan.head = *before + moov;
        plan.keep_from = moov_end;
        plan.keep_to = in.size();
    }
    return plan;
}

}  // namespace tags::layout
