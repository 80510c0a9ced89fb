#pragma once

#include <QString>

// Pure path-text rules for both path styles. Stored paths are in the host's native form; the
// Windows rules (drive roots, UNC shares, "\", case-insensitive comparison) are kept here so they
// can be exercised on any host. No function touches the disk except `absolute`, which reads the
// current folder. Behaviour follows the usual ntpath/posixpath rules unless noted.
namespace paths {

enum class Style { Windows, Posix };

// Windows on Windows, Posix elsewhere.
Style host_style();

// '\' for Windows, '/' for Posix.
QChar separator(Style style = host_style());

// Both '/' and '\' separate in the Windows style; only '/' in Posix.
bool is_separator(QChar c, Style style = host_style());

// "D:" for "D:\x", "\\server\share" for "\\server\share\x", "" otherwise (always "" in Posix).
QString drive(const QString& path, Style style = host_style());

// True for "D:\x", "\\server\share\x" and "\x" in Windows style, "/x" in Posix style.
bool is_absolute(const QString& path, Style style = host_style());

// Joins like os.path.join: an absolute `b` replaces `a`; one separator is put between them.
QString join(const QString& a, const QString& b, Style style = host_style());

// The folder part and the last part: parent("D:\a\b.mp3") == "D:\a", name(...) == "b.mp3".
// The parent of a root is the root itself.
QString parent(const QString& path, Style style = host_style());
QString name(const QString& path, Style style = host_style());

// Split of a file name at its last dot: stem("a.b.mp3") == "a.b", extension("a.b.mp3") == ".mp3".
// Leading dots do not start an extension (".hidden" has none).
// The extension keeps its case; callers lower-case it when they compare.
QString stem(const QString& file_name);
QString extension(const QString& file_name);

// Tidies a path: in Windows style every '/' becomes '\'; runs of separators collapse (a leading
// "\\" of a share stays); "." parts go; ".." removes the part before it but never climbs above
// the drive or share root (a relative path keeps its leading ".." parts); a trailing separator
// goes except at a root. Letter case is kept. An empty path stays empty.
QString normalize(const QString& path, Style style = host_style());
// The path tidied the way the system writes it, for showing and for handing to the system:
// `normalize`, and "." for an empty path. Touches no file.
QString tidy(const QString& path, Style style = host_style());
// True when `path` is plainly in the form `normalize` gives, so a caller may skip the rebuild:
// one plain root ("/", "\\" or "D:\\"), then names that are neither empty nor "." or "..", one
// separator between them, and in the Windows style no '/'. False only means "not plainly so".
bool is_normal(const QString& path, Style style = host_style());

// The comparison key of a path: in Windows style lower-cased with '/' turned into '\'; in Posix
// style the path unchanged.
QString fold(const QString& path, Style style = host_style());

// Whether two paths name the same place as text (fold of both normalised forms).
bool same(const QString& a, const QString& b, Style style = host_style());

// Whether `path` is `folder` itself or lies somewhere below it (compared folded and normalised).
bool is_under(const QString& path, const QString& folder, Style style = host_style());

// `path` relative to `base` ("D:\a\b\c.mp3" against "D:\a" gives "b\c.mp3"); "." when they are
// the same; climbs with ".." where needed; empty when the two have different drives.
QString relative(const QString& path, const QString& base, Style style = host_style());

// Makes `path` absolute against the current folder and normalises it.
QString absolute(const QString& path, Style style = host_style());

// The native form of a path: in Windows style '/' becomes '\'; in Posix style unchanged.
QString native(const QString& path, Style style = host_style());

// A document's file name (without its extension) made from text the user typed, safe on every
// drive Windows can write: the nine characters Windows forbids (\ / : * ? " < > |) and control
// characters are dropped, surrounding white space and trailing dots are cut, and a name whose
// part before its first dot is a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case) gets
// "_" in front. Empty when nothing is left.
QString document_name(const QString& text);

}  // namespace paths
