// The packed records of one build: the open-addressing text table, the song records read from
// the store, and the songs found by the path of a file.

#include <algorithm>

#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

// Probes linearly from the low bits of the tag, which sits in the upper half of the slot. The mask
// replaces a modulo, so the table size must stay a power of two. The loop ends only at a zero
// slot; insert() guarantees one by keeping half the table free.
void TextIndex::place(std::uint64_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
}

// Adds without looking for an equal entry, so a caller that wants the first one to win must search
// before inserting, as FileSongs does.
void TextIndex::insert(std::uint32_t tag, std::int64_t position) {
    if ((used_ + 1) * 2 > slots_.size()) {
        // Grow to keep the table at most half full.
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
        for (const std::uint64_t slot : old)
            if (slot) place(slot);
    }
    // The position is stored plus one because a zero slot means free: tag 0 at position 0 becomes
    // 1. The sum must fit in 32 bits, or it would spill into the tag.
    place(static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint64_t>(position + 1));
    ++used_;
}

QString Song::key() const { return store_->get(store_->key[static_cast<size_t>(id_)]); }
QString Song::artist() const {
    return store_->get(store_->artists[store_->artist[static_cast<size_t>(id_)]]);
}
QString Song::title() const { return store_->get(store_->title[static_cast<size_t>(id_)]); }

std::vector<File> Song::files() const {
    std::vector<File> out;
    const Store& st = *store_;
    for (std::uint32_t f = st.file_start[static_cast<size_t>(id_)];
         f < st.file_start[static_cast<size_t>(id_) + 1]; ++f)
        out.push_back(
            File{st.get(st.path[f]), st.get(st.brand[f]), st.get(st.discid[f]), st.get(st.ext[f])});
    return out;
}

size_t Song::file_count() const {
    return store_->file_start[static_cast<size_t>(id_) + 1] -
           store_->file_start[static_cast<size_t>(id_)];
}

QString Song::path(size_t n) const {
    return store_->get(store_->path[store_->file_start[static_cast<size_t>(id_)] + n]);
}

std::uint32_t Song::first_file() const { return store_->file_start[static_cast<size_t>(id_)]; }

QStringList Song::words() const {
    QStringList out;
    const Store& st = *store_;
    for (std::uint32_t k = st.word_start[static_cast<size_t>(id_)];
         k < st.word_start[static_cast<size_t>(id_) + 1]; ++k)
        out.append(st.get(st.word_texts[static_cast<size_t>(st.words[k])]));
    return out;
}

// Each song has two entries side by side, and a negative one means none. The result holds zero to
// two texts, so an index in it does not tell which part the text came from.
QStringList Song::ini() const {
    QStringList out;
    for (int part = 0; part < 2; ++part) {
        const std::int32_t i =
            store_->ini[static_cast<size_t>(id_) * 2 + static_cast<size_t>(part)];
        if (i >= 0) out.append(store_->get(store_->inis[static_cast<size_t>(i)]));
    }
    return out;
}

qsizetype SongMap::position(QStringView key) const {
    if (!store_) return -1;
    return pos_.find_if(TextIndex::tag_of(key), [&](std::int64_t p) {
        return store_->equals(store_->key[static_cast<size_t>(p)], key);
    });
}

SongRef SongMap::value(QStringView key) const {
    const qsizetype p = position(key);
    return p < 0 ? SongRef() : at(p);
}

FileSongs::FileSongs(const SongMap& songs) : store_(songs.store_) {
    if (!store_) return;
    const Store& st = *store_;
    std::u16string wide;
    for (std::uint32_t f = 0; f < st.path.size(); ++f) {
        const Span span = st.path[f];
        QStringView path;
        if (span.wide) {
            path = QStringView(st.wide.data() + span.start, static_cast<qsizetype>(span.size));
        } else {
            // The buffer is reused for each narrow path, so the view made from it holds only until
            // the next round.
            wide.resize(span.size);
            // Widened through unsigned char: a byte such as 0xE9 must become U+00E9, not a
            // sign-extended 0xFFE9.
            for (std::uint32_t i = 0; i < span.size; ++i)
                wide[i] = static_cast<unsigned char>(st.narrow[span.start + i]);
            path = QStringView(wide);
        }
        const std::uint32_t tag = TextIndex::tag_of(path);
        // A path is one file, so one song; should a build ever list it twice, the first counts.
        if (file_of(path, tag) < 0) files_.insert(tag, f);
    }
}

std::int64_t FileSongs::file_of(QStringView path, std::uint32_t tag) const {
    return files_.find_if(tag, [&](std::int64_t g) {
        return store_->equals(store_->path[static_cast<size_t>(g)], path);
    });
}

SongRef FileSongs::song_of(QStringView path) const {
    if (!store_) return {};
    const Store& st = *store_;
    const std::int64_t f = file_of(path, TextIndex::tag_of(path));
    if (f < 0) return {};
    // Songs' files lie in song order: the song is the last one starting at or before `f`.
    const auto next = std::upper_bound(st.file_start.begin(), st.file_start.end() - 1,
                                       static_cast<std::uint32_t>(f));
    // With file_start {0, 2, 5} and file 3, the search covers {0, 2}, stops at index 2 and gives
    // song 1. The closing entry is left out because it starts no song.
    return Song(store_, static_cast<std::int32_t>(next - st.file_start.begin() - 1));
}
}  // namespace search
