#include "core/base/zipfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <zip.h>

#include <QFile>
#include <QFileInfo>

#include "core/base/fsops.h"
#include "core/base/paths.h"

// Reading and writing go through libzip. The archive is opened with ZIP_RDONLY alone: libzip then
// reads the end record and the central directory, and refuses a damaged directory, but does not
// compare every local header with it (ZIP_CHECKCONS would, and would refuse to list an archive
// with a single damaged member). Member data is checked as it is read: libzip compares the CRC-32
// and the size once a member has been read to its end. The local headers, and whether members
// share bytes, are checked by the integrity test itself. Failures are classed the same way with
// libzip 1.7 (Debian 12) and 1.11 (Debian 13): by the codes both have for methods, encryption and
// CRC-32, and by whether the operating system is to blame; never by libzip's text.

namespace zipfile {

Error::Error(ErrorKind kind, const QString& message, int sys_code)
    : core::Error(sys_code, message), kind_(kind) {}

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Deflate packs at most about 1,032 bytes into one byte, so no archive of deflated and stored
// members unpacks to more than this many bytes per byte of archive. More can only come from
// members that share their compressed bytes or from sizes that lie.
constexpr std::uint64_t kMaxUnpackRatio = 1100;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// libzip's text and errno for an error.
struct ZipFailure {
    int zip_code = 0;
    int sys_code = 0;  // errno when libzip reports a system error, else 0
    QString text;
};

ZipFailure failure_of(zip_error_t* error) {
    ZipFailure f;
    f.zip_code = zip_error_code_zip(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS) f.sys_code = zip_error_code_system(error);
    f.text = QString::fromUtf8(zip_error_strerror(error));
    return f;
}

// libzip works out, on its first open in a process, which source operations reading and writing
// need, and keeps them in two statics it fills without a lock. Two threads opening their first
// archives at once could see one filled and the other not, and a writer was then refused as
// "Read-only archive". So one open, of an empty archive in memory, fills them before any other.
zip_t* open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
    static const bool primed = [] {
        zip_error_t ignored;
        zip_error_init(&ignored);
        if (zip_source_t* empty = zip_source_buffer_create(nullptr, 0, 0, &ignored)) {
            if (zip_t* archive = zip_open_from_source(empty, ZIP_CREATE, &ignored))
                zip_discard(archive);
            else
                zip_source_free(empty);
        }
        zip_error_fini(&ignored);
        return true;
    }();
    (void)primed;
    return zip_open_from_source(source, flags, error);
}

// A failure to write the archive at `path`: a full drive says so in the one sentence for it,
// naming the archive's folder; anything else keeps `message`.
[[noreturn]] void throw_write_failure(const QString& path, const QString& message, int sys_code) {
    if (fsops::no_space_code(sys_code))
        throw Error(ErrorKind::Other, fsops::no_space_text(paths::parent(path)), sys_code);
    throw Error(ErrorKind::Other, message, sys_code);
}

[[noreturn]] void throw_injected(const QString& path, int code, const QString& action) {
    throw_write_failure(
        path, QStringLiteral("Couldn't %1: %2").arg(action, fsops::system_text(code)), code);
}

// Whether a failure lies outside the archive: the operating system refused (libzip carries its
// errno), the file is missing, memory ran out, or libzip itself failed. libzip's codes for a
// damaged archive differ between its versions (1.7 says "not a zip archive" for a cut-off file
// where 1.11 says "possibly truncated", a code 1.7 does not have), so a failure is blamed on the
// archive exactly when it is none of these.
bool outside_archive(const ZipFailure& f) {
    switch (f.zip_code) {
        case ZIP_ER_NOENT:
        case ZIP_ER_MEMORY:
        case ZIP_ER_INTERNAL:
        case ZIP_ER_OPNOTSUPP:
        case ZIP_ER_TMPOPEN:
            return true;
        default:
            return f.sys_code != 0;
    }
}

// Opening the archive: a damaged or missing directory is NotZip; the file system's refusals are
// Other with their errno.
[[noreturn]] void throw_open_failure(const QString& path, const ZipFailure& f) {
    if (f.zip_code == ZIP_ER_NOENT)
        throw Error(
            ErrorKind::Other,
            QStringLiteral("Couldn't open %1: %2").arg(quoted(path), fsops::system_text(ENOENT)),
            ENOENT);
    if (outside_archive(f))
        throw Error(ErrorKind::Other,
                    QStringLiteral("Couldn't open %1 (%2)").arg(quoted(path), f.text), f.sys_code);
    throw Error(ErrorKind::NotZip,
                QStringLiteral("%1 isn't a working ZIP archive (%2)").arg(quoted(path), f.text));
}

// Opening or reading one member: a method or an encryption libzip cannot undo is told by its own
// code (stable across versions); any other failure that is not outside the archive is damage.
[[noreturn]] void throw_member_failure(const QString& path, const QString& name,
                                       const ZipFailure& f) {
    const QString where = QStringLiteral("%1 in %2").arg(quoted(name), quoted(path));
    switch (f.zip_code) {
        case ZIP_ER_COMPNOTSUPP:
            throw Error(
                ErrorKind::Unsupported,
                QStringLiteral("%1 is packed with a method this program can't unpack").arg(where));
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            throw Error(ErrorKind::Other, QStringLiteral("%1 is encrypted").arg(where));
        default:
            break;
    }
    if (outside_archive(f))
        throw Error(ErrorKind::Other, QStringLiteral("Couldn't read %1 (%2)").arg(where, f.text),
                    f.sys_code);
    throw Error(ErrorKind::BadData, QStringLiteral("%1 is damaged (%2)").arg(where, f.text));
}

// ---- Local headers ----------------------------------------------------------------------------
// libzip exposes neither where a member's local header lies nor what it holds, so the integrity
// test finds the local headers through its own reading of the end record and the central
// directory. When that reading disagrees with libzip's in any way, the header check is left out
// rather than risking a false alarm.

std::uint16_t u16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t u32(const char* p) {
    return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const char* p) {
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

struct LocalRef {
    std::uint64_t offset;  // of the local header
    QByteArray raw_name;   // as the central directory holds it
};

QByteArray read_at(fsops::InFile& file, std::uint64_t offset, std::uint64_t size) {
    try {
        const auto file_size = static_cast<std::uint64_t>(file.size());
        if (offset > file_size || size > file_size - offset) return {};
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        const std::size_t got = file.read_at(static_cast<std::int64_t>(offset), data.data(),
                                             static_cast<std::size_t>(size));
        return got == size ? data : QByteArray();
    } catch (const fsops::Error&) {
        return {};
    }
}

// The local header offsets of all members in directory order, or none when the directory
// cannot be read the simple way (then the caller skips the header check).
std::optional<std::vector<LocalRef>> local_refs(fsops::InFile& file) {
    constexpr std::uint64_t kEndSize = 22;
    std::uint64_t file_size = 0;
    try {
        file_size = static_cast<std::uint64_t>(file.size());
    } catch (const fsops::Error&) {
        return std::nullopt;
    }
    if (file_size < kEndSize) return std::nullopt;
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xFFFF);
    const QByteArray tail = read_at(file, file_size - tail_size, tail_size);
    if (tail.isEmpty()) return std::nullopt;

    // The end record: the last signature whose comment reaches exactly to the end of the file.
    qsizetype end = -1;
    for (qsizetype at = tail.size() - static_cast<qsizetype>(kEndSize); at >= 0; --at) {
        const char* p = tail.constData() + at;
        if (std::memcmp(p, "PK\x05\x06", 4) == 0 &&
            at + static_cast<qsizetype>(kEndSize) + u16(p + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0) return std::nullopt;
    const char* e = tail.constData() + end;
    std::uint64_t count = u16(e + 10);
    std::uint64_t dir_size = u32(e + 12);
    std::uint64_t dir_offset = u32(e + 16);
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        // ZIP64: the locator lies just before the end record and points at the ZIP64 record.
        const std::uint64_t end_offset = file_size - tail_size + static_cast<std::uint64_t>(end);
        if (end_offset < 20) return std::nullopt;
        const QByteArray locator = read_at(file, end_offset - 20, 20);
        if (locator.isEmpty() || std::memcmp(locator.constData(), "PK\x06\x07", 4) != 0)
            return std::nullopt;
        const QByteArray record = read_at(file, u64(locator.constData() + 8), 56);
        if (record.isEmpty() || std::memcmp(record.constData(), "PK\x06\x06", 4) != 0)
            return std::nullopt;
        count = u64(record.constData() + 32);
        dir_size = u64(record.constData() + 40);
        dir_offset = u64(record.constData() + 48);
    }
    const QByteArray dir = read_at(file, dir_offset, dir_size);
    if (dir.size() == 0 && dir_size != 0) return std::nullopt;

    std::vector<LocalRef> refs;
    refs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, dir_size / 46 + 1)));
    qsizetype at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > dir.size()) return std::nullopt;
        const char* p = dir.constData() + at;
        if (std::memcmp(p, "PK\x01\x02", 4) != 0) return std::nullopt;
        const qsizetype name_size = u16(p + 28);
        const qsizetype extra_size = u16(p + 30);
        const qsizetype comment_size = u16(p + 32);
        if (at + 46 + name_size + extra_size + comment_size > dir.size()) return std::nullopt;
        LocalRef ref{u32(p + 42), QByteArray(p + 46, name_size)};
        if (ref.offset == 0xFFFFFFFF) {
            // The ZIP64 extra field holds, in this order, each of the sizes and the offset
            // whose classic field is full.
            bool found = false;
            const char* x = p + 46 + name_size;
            const char* x_end = x + extra_size;
            while (x + 4 <= x_end && !found) {
                const std::uint16_t id = u16(x);
                const std::uint16_t size = u16(x + 2);
                if (x + 4 + size > x_end) break;
                if (id == 0x0001) {
                    qsizetype skip = 0;
                    if (u32(p + 24) == 0xFFFFFFFF) skip += 8;
                    if (u32(p + 20) == 0xFFFFFFFF) skip += 8;
                    if (skip + 8 > size) return std::nullopt;
                    ref.offset = u64(x + 4 + skip);
                    found = true;
                }
                x += 4 + size;
            }
            if (!found) return std::nullopt;
        }
        refs.push_back(std::move(ref));
        at += 46 + name_size + extra_size + comment_size;
    }
    return refs;
}

// The length of the local header at `ref` (its fixed part, name and extra field), or none when
// its signature or name disagree with the directory.
std::optional<std::uint64_t> local_header_size(fsops::InFile& file, const LocalRef& ref) {
    const QByteArray head = read_at(file, ref.offset, 30);
    if (head.isEmpty() || std::memcmp(head.constData(), "PK\x03\x04", 4) != 0) return std::nullopt;
    if (u16(head.constData() + 26) != ref.raw_name.size()) return std::nullopt;
    if (read_at(file, ref.offset + 30, static_cast<std::uint64_t>(ref.raw_name.size())) !=
        ref.raw_name)
        return std::nullopt;
    return 30u + u16(head.constData() + 26) + u16(head.constData() + 28);
}

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return b > kNoLimit - a ? kNoLimit : a + b;
}

// Which members fail the header check: a local header whose signature or name disagree with
// the directory, or a member whose header and data share bytes with another member's. Members
// share bytes in no archive a packer writes; a zip bomb makes many members out of the same
// compressed bytes that way. `compressed_sizes` holds what the directory records for each
// member; the answer is in directory order. Reads one local header per member; empty when the
// directory cannot be read the simple way (then the check is left out).
std::vector<bool> header_faults(fsops::InFile& file, const std::vector<QByteArray>& raw_names,
                                const std::vector<std::uint64_t>& compressed_sizes) {
    std::optional<std::vector<LocalRef>> refs = local_refs(file);
    if (!refs || refs->size() != raw_names.size()) return {};
    for (std::size_t i = 0; i < refs->size(); ++i)
        if ((*refs)[i].raw_name != raw_names[i]) return {};

    struct Span {
        std::uint64_t start, end;
        std::size_t index;
    };
    std::vector<bool> faults(refs->size(), false);
    std::vector<Span> spans;
    spans.reserve(refs->size());
    for (std::size_t i = 0; i < refs->size(); ++i) {
        const std::optional<std::uint64_t> head = local_header_size(file, (*refs)[i]);
        if (!head) {
            faults[i] = true;
            continue;
        }
        const std::uint64_t start = (*refs)[i].offset;
        spans.push_back({start, add_capped(add_capped(start, *head), compressed_sizes[i]), i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    const Span* reach = nullptr;  // of the spans so far, the one that ends last
    for (const Span& span : spans) {
        if (reach && span.start < reach->end) {
            faults[span.index] = true;
            faults[reach->index] = true;
        }
        if (!reach || span.end > reach->end) reach = &span;
    }
    return faults;
}

// Closes a member on every way out.
struct MemberFile {
    zip_file_t* file;
    ~MemberFile() { zip_fclose(file); }
};

}  // namespace

// ---- Reader -----------------------------------------------------------------------------------

namespace {

// libzip reads the archive through this source, so that every read goes through fsops::InFile
// (wide-character paths on Windows, and the fault seam for tests). A refused read is libzip's
// read error with the system's cause.
struct FileSource {
    explicit FileSource(const QString& path) : file(path) { zip_error_init(&error); }
    ~FileSource() { zip_error_fini(&error); }
    fsops::InFile file;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<FileSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            s->offset = 0;
            return 0;
        case ZIP_SOURCE_READ:
            try {
                const std::size_t got =
                    s->file.read_at(static_cast<std::int64_t>(s->offset), static_cast<char*>(data),
                                    static_cast<std::size_t>(length));
                s->offset += got;
                return static_cast<zip_int64_t>(got);
            } catch (const fsops::Error& e) {
                zip_error_set(&s->error, ZIP_ER_READ, e.code());
                return -1;
            }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(s->offset, s->size, data, length, &s->error);
            if (to < 0) return -1;
            s->offset = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(s->offset);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;  // an empty file is no archive
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// An fsops failure to open or read the archive as the zip reader's error.
[[noreturn]] void throw_fsops(const fsops::Error& e) {
    throw Error(ErrorKind::Other, e.text(), e.code());
}

}  // namespace

struct Reader::Impl {
    QString path;
    zip_t* archive = nullptr;
    std::vector<Member> members;
    std::vector<QByteArray> raw_names;
    std::uint64_t file_size = 0;  // when the archive was opened

    ~Impl() {
        if (archive) zip_discard(archive);
    }

    enum class Outcome { Whole, Stopped, Failed };

    // Opens `member`, reads it in pieces of `chunk` bytes and hands each to `sink`, which returns
    // false to stop. Whole means read to its end, where libzip has checked the CRC-32 and the
    // size; Failed leaves libzip's error in `failure`. Never yields more bytes than the
    // directory records.
    template <typename Sink>
    Outcome read_member(const Member& member, std::int64_t chunk,
                        const core::ShouldStop& should_stop, Sink&& sink,
                        ZipFailure& failure) const {
        if (member.index < 0 || static_cast<std::size_t>(member.index) >= members.size() ||
            members[static_cast<std::size_t>(member.index)].name != member.name)
            throw Error(
                ErrorKind::Other,
                QStringLiteral("%1 holds no member %2").arg(quoted(path), quoted(member.name)));
        if (member.encrypted)
            throw Error(
                ErrorKind::Other,
                QStringLiteral("%1 in %2 is encrypted").arg(quoted(member.name), quoted(path)));
        zip_file_t* raw = zip_fopen_index(archive, static_cast<zip_uint64_t>(member.index), 0);
        if (!raw) {
            failure = failure_of(zip_get_error(archive));
            zip_error_clear(archive);
            return Outcome::Failed;
        }
        MemberFile file{raw};
        const std::int64_t piece = chunk > 0 ? std::min<std::int64_t>(chunk, 16 << 20) : 1 << 16;
        std::vector<char> buffer(static_cast<std::size_t>(piece));
        const std::uint64_t recorded = members[static_cast<std::size_t>(member.index)].size;
        std::uint64_t total = 0;
        for (;;) {
            if (core::stop_asked(should_stop)) return Outcome::Stopped;
            const zip_int64_t n = zip_fread(file.file, buffer.data(), buffer.size());
            if (n < 0) {
                failure = failure_of(zip_file_get_error(raw));
                return Outcome::Failed;
            }
            if (n == 0) {
                // libzip compares the size only for stored members.
                if (total != recorded)
                    throw Error(ErrorKind::BadData,
                                QStringLiteral("%1 in %2 is damaged (it holds %3 bytes where its "
                                               "directory records %4)")
                                    .arg(quoted(member.name), quoted(path))
                                    .arg(total)
                                    .arg(recorded));
                return Outcome::Whole;
            }
            total += static_cast<std::uint64_t>(n);
            if (total > recorded)
                throw Error(ErrorKind::BadData,
                            QStringLiteral("%1 in %2 is damaged (it holds more than the %3 bytes "
                                           "its directory records)")
                                .arg(quoted(member.name), quoted(path))
                                .arg(recorded));
            if (!sink(buffer.data(), n)) return Outcome::Stopped;
        }
    }

    // Reads a member for a caller that wants it, throwing every failure.
    template <typename Sink>
    bool read_or_throw(const Member& member, std::int64_t chunk,
                       const core::ShouldStop& should_stop, Sink&& sink) const {
        ZipFailure failure;
        const Outcome outcome = read_member(member, chunk, should_stop, sink, failure);
        if (outcome == Outcome::Failed) throw_member_failure(path, member.name, failure);
        return outcome == Outcome::Whole;
    }
};

Reader::Reader(const QString& path, Names names) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    FileSource* state = nullptr;
    try {
        state = new FileSource(path);
        state->size = static_cast<std::uint64_t>(state->file.size());
        impl_->file_size = state->size;
    } catch (const fsops::Error& e) {
        delete state;
        throw_fsops(e);
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(file_source, state, &error);
    if (!source) delete state;
    if (source) {
        impl_->archive = open_from_source(source, ZIP_RDONLY, &error);
        if (!impl_->archive) zip_source_free(source);
    }
    if (!impl_->archive) {
        const ZipFailure f = failure_of(&error);
        zip_error_fini(&error);
        throw_open_failure(path, f);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
    impl_->members.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    impl_->raw_names.reserve(impl_->members.capacity());
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        const char* name = zip_get_name(
            impl_->archive, index, names == Names::Strict ? ZIP_FL_ENC_STRICT : ZIP_FL_ENC_GUESS);
        const char* raw_name = zip_get_name(impl_->archive, index, ZIP_FL_ENC_RAW);
        if (!name || !raw_name || zip_stat_index(impl_->archive, index, 0, &st) != 0)
            throw_open_failure(path, failure_of(zip_get_error(impl_->archive)));
        Member m;
        m.index = i;
        m.name = QString::fromUtf8(name);
        m.size = st.size;
        m.compressed_size = st.comp_size;
        m.crc = st.crc;
        m.method = static_cast<std::uint16_t>(st.comp_method);
        m.encrypted = st.encryption_method != ZIP_EM_NONE;
        m.is_dir = m.name.endsWith(QLatin1Char('/'));
        if (st.valid & ZIP_STAT_MTIME) m.mtime = static_cast<std::int64_t>(st.mtime);
        impl_->members.push_back(std::move(m));
        impl_->raw_names.emplace_back(raw_name);
    }
}

Reader::~Reader() = default;

const std::vector<Member>& Reader::members() const { return impl_->members; }

std::optional<Member> Reader::find(const QString& name) const {
    for (const Member& m : impl_->members)
        if (m.name == name) return m;
    return std::nullopt;
}

QByteArray Reader::read(const Member& member, std::uint64_t max_size) const {
    if (member.size > max_size)
        throw Error(ErrorKind::Other, QStringLiteral("%1 in %2 is too large to read (%3 bytes)")
                                          .arg(quoted(member.name), quoted(impl_->path))
                                          .arg(member.size));
    QByteArray data;
    data.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(member.size, 64ull << 20)));
    impl_->read_or_throw(member, 1 << 16, {}, [&](const char* piece, std::int64_t n) {
        data.append(piece, static_cast<qsizetype>(n));
        return true;
    });
    return data;
}

bool Reader::stream(const Member& member,
                    const std::function<bool(const char*, std::int64_t)>& sink,
                    const core::ShouldStop& should_stop, std::int64_t chunk) const {
    return impl_->read_or_throw(member, chunk, should_stop, sink);
}

std::optional<QString> Reader::test(const core::ShouldStop& should_stop) const {
    // What the test unpacks is bounded by the archive's size before anything is unpacked: no
    // member yields more than its directory records, and the records may add up to no more than
    // the archive could hold. Time and memory stay in proportion to the file.
    std::uint64_t total = 0;
    for (const Member& m : impl_->members) total = add_capped(total, m.size);
    const std::uint64_t cap = impl_->file_size > kNoLimit / kMaxUnpackRatio
                                  ? kNoLimit
                                  : impl_->file_size * kMaxUnpackRatio;
    if (total > cap)
        throw Error(ErrorKind::BadData,
                    QStringLiteral("%1 claims to unpack to %2 bytes, more than an archive of %3 "
                                   "bytes can hold")
                        .arg(quoted(impl_->path))
                        .arg(total)
                        .arg(impl_->file_size));

    std::vector<bool> faults;
    try {
        fsops::InFile file(impl_->path);
        std::vector<std::uint64_t> compressed_sizes;
        compressed_sizes.reserve(impl_->members.size());
        for (const Member& m : impl_->members) compressed_sizes.push_back(m.compressed_size);
        faults = header_faults(file, impl_->raw_names, compressed_sizes);
    } catch (const fsops::Error&) {
        // Without a second reading of the directory the header check is left out.
    }

    for (std::size_t i = 0; i < impl_->members.size(); ++i) {
        const Member& member = impl_->members[i];
        if (core::stop_asked(should_stop)) return std::nullopt;
        if (!faults.empty() && faults[i]) return member.name;
        ZipFailure failure;
        const auto outcome = impl_->read_member(
            member, 1 << 16, should_stop, [](const char*, std::int64_t) { return true; }, failure);
        if (outcome == Impl::Outcome::Stopped) return std::nullopt;
        if (outcome == Impl::Outcome::Failed) {
            // A CRC-32 mismatch is this member failing the test; other damage is thrown.
            if (failure.zip_code == ZIP_ER_CRC) return member.name;
            throw_member_failure(impl_->path, member.name, failure);
        }
    }
    return std::nullopt;
}

// ---- Writer -----------------------------------------------------------------------------------

// 1980-01-02 00:00 UTC: the first day a ZIP member's date can hold in every time zone.
constexpr std::int64_t kZipEpoch = 315619200;

struct Writer::Impl {
    QString path;
    zip_t* archive = nullptr;
    std::vector<QByteArray> kept;  // the bytes of add_bytes, alive until the archive is closed
    zip_int64_t count = 0;

    ~Impl() {
        if (archive) zip_discard(archive);
    }

    void require_open() const {
        if (!archive)
            throw Error(ErrorKind::Other,
                        QStringLiteral("The archive %1 is already closed").arg(quoted(path)));
    }

    [[noreturn]] void throw_archive_failure(const QString& action) {
        const ZipFailure f = failure_of(zip_get_error(archive));
        zip_error_clear(archive);
        throw_write_failure(path, QStringLiteral("Couldn't %1 (%2)").arg(action, f.text),
                            f.sys_code);
    }

    zip_uint64_t add(const QString& name, zip_source_t* source, Method method) {
        // A plain ASCII name is stored as it is, without the UTF-8 flag (newer libzip would set
        // it even there); any other name is UTF-8 with the flag set.
        const QByteArray utf8 = name.toUtf8();
        const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const zip_int64_t index = zip_file_add(archive, utf8.constData(), source,
                                               ascii ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw_archive_failure(QStringLiteral("add %1 to %2").arg(quoted(name), quoted(path)));
        }
        const zip_int32_t cm = method == Method::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), cm, 0) != 0)
            throw_archive_failure(QStringLiteral("add %1 to %2").arg(quoted(name), quoted(path)));
        ++count;
        return static_cast<zip_uint64_t>(index);
    }
};

Writer::Writer(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw Error(
            ErrorKind::Other,
            QStringLiteral("Couldn't create %1: %2").arg(quoted(path), fsops::system_text(ENOENT)),
            ENOENT);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_file_create(QFile::encodeName(path).constData(), 0, 0, &error);
    if (source) {
        impl_->archive = open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!impl_->archive) zip_source_free(source);
    }
    if (!impl_->archive) {
        const ZipFailure f = failure_of(&error);
        zip_error_fini(&error);
        throw_write_failure(
            path, QStringLiteral("Couldn't create %1 (%2)").arg(quoted(path), f.text), f.sys_code);
    }
    zip_error_fini(&error);
}

Writer::~Writer() = default;

void Writer::add_file(const QString& name, const QString& source_path, Method method,
                      std::optional<std::int64_t> mtime) {
    impl_->require_open();
    zip_source_t* source =
        zip_source_file(impl_->archive, QFile::encodeName(source_path).constData(), 0, 0);
    if (!source)
        impl_->throw_archive_failure(
            QStringLiteral("add %1 to %2").arg(quoted(source_path), quoted(impl_->path)));
    const zip_uint64_t index = impl_->add(name, source, method);
    if (mtime) {
        // A ZIP member's date cannot lie before 1980; an older time would come out garbled.
        const time_t when = static_cast<time_t>(std::max<std::int64_t>(*mtime, kZipEpoch));
        if (zip_file_set_mtime(impl_->archive, index, when, 0) != 0)
            impl_->throw_archive_failure(
                QStringLiteral("add %1 to %2").arg(quoted(source_path), quoted(impl_->path)));
    }
}

void Writer::add_bytes(const QString& name, const QByteArray& data, Method method) {
    impl_->require_open();
    impl_->kept.push_back(data);  // shares the bytes; the caller's later changes detach
    const QByteArray& kept = impl_->kept.back();
    zip_source_t* source = zip_source_buffer(impl_->archive, kept.constData(),
                                             static_cast<zip_uint64_t>(kept.size()), 0);
    if (!source)
        impl_->throw_archive_failure(
            QStringLiteral("add %1 to %2").arg(quoted(name), quoted(impl_->path)));
    impl_->add(name, source, method);
}

namespace {

// A member of an open archive as a source for libzip's writer: opened, read piece by piece and
// closed while the new archive is written. libzip checks the CRC-32 once the member is read to
// its end; the size the directory records is checked here, as libzip does that only for stored
// members.
struct MemberSource {
    MemberSource(zip_t* from_archive, Member m) : from(from_archive), member(std::move(m)) {
        zip_error_init(&error);
    }
    ~MemberSource() {
        if (file) zip_fclose(file);
        zip_error_fini(&error);
    }
    zip_t* from;
    Member member;
    zip_file_t* file = nullptr;
    std::uint64_t total = 0;
    zip_error_t error;
};

zip_int64_t member_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<MemberSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            if (s->member.encrypted) {
                zip_error_set(&s->error, ZIP_ER_ENCRNOTSUPP, 0);
                return -1;
            }
            s->file = zip_fopen_index(s->from, static_cast<zip_uint64_t>(s->member.index), 0);
            if (!s->file) {
                zip_error_set(&s->error, zip_error_code_zip(zip_get_error(s->from)),
                              zip_error_code_system(zip_get_error(s->from)));
                zip_error_clear(s->from);
                return -1;
            }
            s->total = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_int64_t n = zip_fread(s->file, data, length);
            if (n < 0) {
                zip_error_t* e = zip_file_get_error(s->file);
                zip_error_set(&s->error, zip_error_code_zip(e), zip_error_code_system(e));
                return -1;
            }
            s->total += static_cast<std::uint64_t>(n);
            if (s->total > s->member.size || (n == 0 && s->total != s->member.size)) {
                zip_error_set(&s->error, ZIP_ER_INCONS, 0);
                return -1;
            }
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            if (s->file) zip_fclose(s->file);
            s->file = nullptr;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->member.size;
            st->mtime = static_cast<time_t>(s->member.mtime);
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

void Writer::add_member(const QString& name, const Reader& from, const Member& member,
                        Method method) {
    impl_->require_open();
    const Reader::Impl& in = *from.impl_;
    if (member.index < 0 || static_cast<std::size_t>(member.index) >= in.members.size() ||
        in.members[static_cast<std::size_t>(member.index)].name != member.name)
        throw Error(
            ErrorKind::Other,
            QStringLiteral("%1 holds no member %2").arg(quoted(in.path), quoted(member.name)));
    zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(in.archive, static_cast<zip_uint64_t>(member.index), 0,
                                         &opsys, &attributes) != 0)
        throw_open_failure(in.path, failure_of(zip_get_error(in.archive)));
    auto* state = new MemberSource(in.archive, member);
    zip_source_t* source = zip_source_function(impl_->archive, member_source, state);
    if (!source) {
        delete state;
        impl_->throw_archive_failure(
            QStringLiteral("add %1 to %2").arg(quoted(name), quoted(impl_->path)));
    }
    const zip_uint64_t index = impl_->add(name, source, method);
    const QString what = QStringLiteral("add %1 to %2").arg(quoted(name), quoted(impl_->path));
    if (zip_file_set_external_attributes(impl_->archive, index, 0, opsys, attributes) != 0)
        impl_->throw_archive_failure(what);
    if (zip_file_set_mtime(impl_->archive, index, static_cast<time_t>(member.mtime), 0) != 0)
        impl_->throw_archive_failure(what);
}

void Writer::close() {
    impl_->require_open();
    const QString& path = impl_->path;
    if (const int code = fsops::injected(fsops::Op::Write, path)) {
        zip_discard(impl_->archive);
        impl_->archive = nullptr;
        throw_injected(path, code, QStringLiteral("write %1").arg(quoted(path)));
    }
    if (impl_->count == 0) {
        // libzip writes nothing for an archive without members (it removes the file); write
        // the end record of an empty archive instead.
        zip_discard(impl_->archive);
        impl_->archive = nullptr;
        QByteArray empty("PK\x05\x06", 4);
        empty.append(18, '\0');
        try {
            fsops::write_atomic(path, empty);
        } catch (const fsops::Error& e) {
            throw Error(ErrorKind::Other, e.text(), e.code());
        }
        impl_->kept.clear();
        return;
    }
    if (zip_close(impl_->archive) != 0) {
        const ZipFailure f = failure_of(zip_get_error(impl_->archive));
        zip_discard(impl_->archive);
        impl_->archive = nullptr;
        impl_->kept.clear();
        throw_write_failure(
            path, QStringLiteral("Couldn't write %1 (%2)").arg(quoted(path), f.text), f.sys_code);
    }
    impl_->archive = nullptr;
    impl_->kept.clear();
    // The archive is on the disk before anyone renames or moves it into a place of its own.
    int code = fsops::injected(fsops::Op::Flush, path);
    if (code == 0) code = platform::wait_written(path);
    if (code != 0)
        throw_write_failure(
            path,
            QStringLiteral("Couldn't write %1 (%2)").arg(quoted(path), fsops::system_text(code)),
            code);
}

}  // namespace zipfile
