#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// How the tag writer finds its way inside a music file without the tag library: where the sound
// lies, so that a rewritten copy can be proved to carry the same sound, and the MP3 tag itself,
// whose frames are rewritten here so that every frame but the two asked for keeps its bytes.
// Private to core/songs/tags. Reading goes through fsops, so tests can refuse it.
namespace tags::layout {

enum class Kind { Mpeg, Flac, Mp4, Ogg };

// A digest of what the player hears and nothing a tag write may change: the MPEG frames between
// the leading ID3v2 tag and a final ID3v1 tag; FLAC's stream description and frames; the media
// data of an MP4 with where each chunk of it lies inside that data; every Ogg packet but the
// comment packets. Nothing when the file's layout cannot be followed (a damaged file). Throws
// fsops::Error when the file cannot be read.
std::optional<QByteArray> sound_digest(const QString& path, Kind kind);

// A stretch of a file: `size` bytes from `at`.
struct Piece {
    std::int64_t at = 0;
    std::int64_t size = 0;
};

// The stretches of an MP3 or FLAC file whose bytes `sound_digest` takes, in its order: an MP3's
// frames; a FLAC file's stream description and frames. Nothing for other kinds or when the layout
// cannot be followed. Reads the headers only. Throws fsops::Error when the file cannot be read.
std::optional<std::vector<Piece>> sound_pieces(const QString& path, Kind kind);

// A song rewritten with new artist and title: `head` (an MP3's new ID3v2 tag, a FLAC file's new
// metadata), then the bytes [`keep_from`, `keep_to`) of the old file unchanged, then `tail` (an
// MP3's old ID3v1 tag with the two fields changed, or nothing).
struct Plan {
    QByteArray head;
    std::int64_t keep_from = 0;
    std::int64_t keep_to = 0;
    QByteArray tail;
};

// Whether `copy`, written as `plan` has it from `song` (whose sound lay in `pieces`, as
// `sound_pieces` gave them), holds the same sound as the song did, as `sound_digest` would tell:
// the copy's stretches match the song's in number and size, and each one either was carried
// over byte for byte in the kept bytes to just its place, or holds the same bytes as the song's.
// Reads the copy's headers and the stretches not carried over. Throws fsops::Error.
bool same_sound(const QString& song, const std::vector<Piece>& pieces, const Plan& plan,
                const QString& copy, Kind kind);

// Plans the MP3 rewrite: the frames of the first ID3v2 tag are kept byte for byte and in their
// order, except the artist and title frames, which are replaced (an empty value: removed). The
// tag keeps its version (2.3 for a new one) and its size when the frames still fit, so the sound
// does not move. Nothing when the tag cannot be followed. Throws fsops::Error on a read failure.
std::optional<Plan> plan_mp3(const QString& path, const QString& artist, const QString& title);

// Plans the FLAC rewrite: in the Vorbis comment block the artist and title entries are replaced
// (an empty value: removed; the first one's key keeps its spelling) and every other entry keeps
// its bytes and its place; a padding block gives or takes the difference where it can, so the
// frames need not move. Every other metadata block (pictures ...) is kept byte for byte. Nothing
// when the metadata cannot be followed. Throws fsops::Error on a read failure.
std::optional<Plan> plan_flac(const QString& path, const QString& artist, const QString& title);

// Plans the rewrite of an Ogg Vorbis or Opus file: its comment packet is rebuilt as a FLAC
// file's comments are, the header pages laid out anew and the later pages of the stream
// renumbered when their count changes; every other packet keeps its bytes. Nothing when the
// layout is not the plain one (one stream, headers on pages of their own), which the tag library
// then writes. Throws fsops::Error on a read failure.
std::optional<Plan> plan_ogg(const QString& path, const QString& artist, const QString& title);

// Plans the rewrite of an MP4 (M4A, MP4, M4V) whose index holds a tag list: the artist and title
// items are replaced (an empty value: removed) and every other item keeps its bytes and its
// place; a free box right after the list takes up the difference where it can, else the boxes
// around the list grow and every chunk offset past the index moves with the data. Nothing when
// the layout is not the plain one (no tag list yet, fragments), which the tag library then
// writes. Throws fsops::Error on a read failure.
std::optional<Plan> plan_mp4(const QString& path, const QString& artist, const QString& title);

}  // namespace tags::layout
