/*
 * Takes paths apart and puts them together as text, under Windows or Posix rules chosen by a style
 * argument. Most of the work rests on split_root, which cuts off the drive and root so that
 * joining, climbing and tidying can treat what is left as a plain run of names. Comparisons
 * normalise first and fold second, so that differences in spelling are gone before the text is
 * compared. Relative paths are worked out from two absolute ones, which may bring in the current
 * folder.
 */
#include "core/base/paths.h"

#include <QDir>
#include <QStringList>

namespace paths {

namespace {

// A path cut into its drive ("D:", "\\server\share" or ""), its root ("\" or "/" or "") and
// the rest. Both separators count in the Windows style.
struct Parts {
    QString drive;
    QString root;
    // Kept as written: runs of separators, "." and ".." are still in it, and only normalize
    // removes them.
    QString rest;
};

// In the Windows style drive, root and rest put back together give the input exactly. In Posix
// three or more leading slashes shrink to one, so "///x" comes back as "/x".
Parts split_root(const QString& path, Style style) {
    if (style == Style::Posix) {
        if (!path.startsWith(QLatin1Char('/'))) return {QString(), QString(), path};
        // Exactly two leading slashes are kept (POSIX leaves their meaning open); any other
        // number counts as one.
        if (path.startsWith(QLatin1String("//")) && !path.startsWith(QLatin1String("///"))) {
            return {QString(), QStringLiteral("//"), path.mid(2)};
        }
        qsizetype i = 0;
        while (i < path.size() && path[i] == QLatin1Char('/')) ++i;
        return {QString(), QStringLiteral("/"), path.mid(i)};
    }
    // An index past the end answers false, so short texts such as "" or "\" need no length checks
    // before the tests below.
    const auto sep = [&](qsizetype i) { return i < path.size() && is_separator(path[i], style); };
    if (sep(0)) {
        if (sep(1)) {
            // A share: "\\server\share" is the drive; without both parts the whole text is.
            const auto next_sep = [&](qsizetype from) {
                for (qsizetype i = from; i < path.size(); ++i) {
                    if (is_separator(path[i], style)) return i;
                }
                return qsizetype(-1);
            };
            // The prefix "\\?\UNC\" is eight characters long and the server's name follows it, so
            // "\\?\UNC\server\share\x" has the drive "\\?\UNC\server\share". Starting at 2 would
            // stop at the prefix's own separators and give "\\?\UNC".
            const qsizetype start =
                path.left(8).replace(QLatin1Char('/'), QLatin1Char('\\')).toUpper() ==
                        QLatin1String("\\\\?\\UNC\\")
                    ? 8
                    : 2;
            const qsizetype index = next_sep(start);
            if (index < 0) return {path, QString(), QString()};
            const qsizetype index2 = next_sep(index + 1);
            if (index2 < 0) return {path, QString(), QString()};
            return {path.left(index2), path.mid(index2, 1), path.mid(index2 + 1)};
        }
        return {QString(), path.left(1), path.mid(1)};
    }
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        if (sep(2)) return {path.left(2), path.mid(2, 1), path.mid(3)};
        // "D:x" has a drive but no root: is_absolute answers false for it, and absolute has to
        // settle which folder it starts from.
        return {path.left(2), QString(), path.mid(2)};
    }
    return {QString(), QString(), path};
}

// Needed because "\\server\share" with nothing after it has an empty root and would otherwise not
// count as absolute. A bare "\\" is too short to be taken for a share.
bool is_share(const QString& drive) { return drive.size() > 2 && drive[1] != QLatin1Char(':'); }

}  // namespace

Style host_style() {
#ifdef Q_OS_WIN
    return Style::Windows;
#else
    return Style::Posix;
#endif
}

QChar separator(Style style) {
    return style == Style::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool is_separator(QChar c, Style style) {
    return c == QLatin1Char('/') || (style == Style::Windows && c == QLatin1Char('\\'));
}

QString drive(const QString& path, Style style) { return split_root(path, style).drive; }

bool is_absolute(const QString& path, Style style) {
    const Parts p = split_root(path, style);
    return !p.root.isEmpty() || (style == Style::Windows && is_share(p.drive));
}

QString join(const QString& a, const QString& b, Style style) {
    if (style == Style::Posix) {
        if (b.startsWith(QLatin1Char('/'))) return b;
        // An empty first part adds no slash, since "/" put before a relative name would make it
        // absolute.
        if (a.isEmpty() || a.endsWith(QLatin1Char('/'))) return a + b;
        return a + QLatin1Char('/') + b;
    }
    Parts result = split_root(a, style);
    const Parts p = split_root(b, style);
    if (!p.root.isEmpty()) {
        // A rooted second path without a drive stays on the first one's drive: "D:\a" with "\x"
        // gives "D:\x", while "E:\x" brings its own drive along.
        if (!p.drive.isEmpty() || result.drive.isEmpty()) result.drive = p.drive;
        result.root = p.root;
        result.rest = p.rest;
    } else {
        bool replaced = false;
        if (!p.drive.isEmpty() && p.drive != result.drive) {
            if (p.drive.compare(result.drive, Qt::CaseInsensitive) != 0) {
                result = p;  // another drive: the first path is dropped
                replaced = true;
            } else {
                // The same drive in another letter case: the first path stays, but the second
                // one's spelling wins, so "D:\a" with "d:x" gives "d:\a\x".
                result.drive = p.drive;
            }
        }
        if (!replaced) {
            // Nothing is added after an empty rest, so "D:" with "x" stays "D:x" and does not turn
            // into the rooted "D:\x".
            if (!result.rest.isEmpty() && !is_separator(result.rest.back(), style)) {
                result.rest += QLatin1Char('\\');
            }
            result.rest += p.rest;
        }
    }
    // A share without a root needs a separator before the first name: "\\server\share" with "x"
    // gives "\\server\share\x". The colon test keeps drives such as "D:" out of this.
    if (!result.rest.isEmpty() && result.root.isEmpty() && !result.drive.isEmpty() &&
        result.drive.back() != QLatin1Char(':') && !is_separator(result.drive.back(), style)) {
        return result.drive + QLatin1Char('\\') + result.rest;
    }
    return result.drive + result.root + result.rest;
}

QString parent(const QString& path, Style style) {
    const Parts p = split_root(path, style);
    qsizetype i = p.rest.size();
    while (i > 0 && !is_separator(p.rest[i - 1], style)) --i;
    // The root is not part of this text, so cutting every trailing separator cannot remove it. For
    // "D:\a\\b.mp3" the head "a\\" becomes "a" and the result is "D:\a"; for "D:\a\" the result is
    // "D:\a" too, and name gives an empty text.
    QString head = p.rest.left(i);
    while (!head.isEmpty() && is_separator(head.back(), style)) head.chop(1);
    return p.drive + p.root + head;
}

QString name(const QString& path, Style style) {
    const Parts p = split_root(path, style);
    qsizetype i = p.rest.size();
    while (i > 0 && !is_separator(p.rest[i - 1], style)) --i;
    return p.rest.mid(i);
}

namespace {

// Index of the extension's dot in `file_name`, or -1. The last dot counts, unless the name has
// only dots before it.
qsizetype extension_dot(const QString& file_name) {
    // Only the text around the last dot is looked at: a separator after it leaves no extension,
    // and a name made of dots before it (".mp3", "..") has none either.
    const Style style = host_style();
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return -1;
    for (qsizetype i = dot + 1; i < file_name.size(); ++i) {
        if (is_separator(file_name[i], style)) return -1;
    }
    // Walks back over a run of dots to find a real character of the name: "a..mp3" has its
    // extension at the second dot, but "..mp3" runs out of characters and has none.
    for (qsizetype i = dot; i > 0; --i) {
        const QChar c = file_name[i - 1];
        if (is_separator(c, style)) return -1;
        if (c != QLatin1Char('.')) return dot;
    }
    return -1;
}

}  // namespace

// Cuts at the same dot as extension, so the two results joined always give the file name back.
QString stem(const QString& file_name) {
    const qsizetype dot = extension_dot(file_name);
    return dot < 0 ? file_name : file_name.left(dot);
}

QString extension(const QString& file_name) {
    const qsizetype dot = extension_dot(file_name);
    return dot < 0 ? QString() : file_name.mid(dot);
}

QString normalize(const QString& path, Style style) {
    if (path.isEmpty()) return path;
    const QChar sep = separator(style);
    QString text = path;
    // Done before the split, so the separators inside a share's drive are changed as well and the
    // rest can be split at a single character.
    if (style == Style::Windows) text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const Parts p = split_root(text, style);
    QStringList parts;
    for (const QString& part : p.rest.split(sep)) {
        if (part.isEmpty() || part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // A kept ".." cannot be cancelled by the next one. The relative "a\..\..\b" drops "a",
            // keeps the second ".." and gives "..\b"; with a root in front that ".." is dropped
            // and "\b" is left.
            if (!parts.isEmpty() && parts.back() != QLatin1String("..")) {
                parts.removeLast();
                continue;
            }
            if (!p.root.isEmpty()) continue;  // never above the root
        }
        parts.append(part);
    }
    const QString prefix = p.drive + p.root;
    // A relative path that cancels itself out, such as "a\..", becomes "." so that only an empty
    // input gives an empty result.
    if (prefix.isEmpty() && parts.isEmpty()) return QStringLiteral(".");
    return prefix + parts.join(sep);
}

QString tidy(const QString& path, Style style) {
    const QString tidied = normalize(path, style);
    return tidied.isEmpty() ? QStringLiteral(".") : tidied;
}

bool is_normal(const QString& path, Style style) {
    // Read as UTF-16 units: every path of a move is asked, so no call per character.
    const bool windows = style == Style::Windows;
    const QChar* const text = path.constData();
    const qsizetype size = path.size();
    const auto sep = [&](qsizetype i) {
        return i < size && (text[i] == u'/' || (windows && text[i] == u'\\'));
    };
    qsizetype start;
    // Shares and doubled leading separators match neither form and answer false, which costs the
    // caller only the rebuild.
    if (sep(0) && !sep(1))
        start = 1;
    else if (windows && size >= 3 && !sep(0) && text[1] == u':' && sep(2) && !sep(3))
        start = 3;
    else
        return false;
    if (windows && path.contains(QLatin1Char('/'))) return false;
    qsizetype from = start;  // where the current name began
    // Runs one step past the last character so that the last name is checked too. A trailing
    // separator leaves an empty name there, as does a bare root, so "/a/" and "/" both answer
    // false.
    for (qsizetype i = start; i <= size; ++i) {
        if (i < size && !sep(i)) continue;
        const qsizetype n = i - from;
        if (n == 0) return false;
        if (text[from] == u'.' && (n == 1 || (n == 2 && text[from + 1] == u'.'))) return false;
        from = i + 1;
    }
    return true;
}

QString fold(const QString& path, Style style) {
    if (style == Style::Posix) return path;
    QString text = path.toLower();
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return text;
}

bool same(const QString& a, const QString& b, Style style) {
    return fold(normalize(a, style), style) == fold(normalize(b, style), style);
}

bool is_under(const QString& path, const QString& folder, Style style) {
    // normalize keeps an empty path empty, and the last test below reads the folder's last
    // character, so empty texts must leave here.
    if (path.isEmpty() || folder.isEmpty()) return false;
    const QString p = fold(normalize(path, style), style);
    const QString f = fold(normalize(folder, style), style);
    if (p == f) return true;
    // Past this test the path is longer than the folder, so the character after the shared
    // beginning exists. It must be a separator, or "D:\ab" would count as lying under "D:\a".
    if (!p.startsWith(f)) return false;
    // A root such as "d:\" already ends with its separator.
    return is_separator(f.back(), style) || is_separator(p[f.size()], style);
}

QString relative(const QString& path, const QString& base, Style style) {
    const QString p = absolute(path, style);
    const QString b = absolute(base, style);
    const Parts pp = split_root(p, style);
    const Parts bp = split_root(b, style);
    if (fold(pp.drive, style) != fold(bp.drive, style)) return QString();
    const QChar sep = separator(style);
    // Splitting the empty rest of a bare root would give one empty name; skipping empty parts
    // makes "D:\" count as no names at all.
    const QStringList p_parts = pp.rest.split(sep, Qt::SkipEmptyParts);
    const QStringList b_parts = bp.rest.split(sep, Qt::SkipEmptyParts);
    qsizetype common = 0;
    while (common < p_parts.size() && common < b_parts.size() &&
           fold(p_parts[common], style) == fold(b_parts[common], style)) {
        ++common;
    }
    QStringList out;
    // One ".." for each folder of the base beyond the shared ones: "D:\a\x" against "D:\A\b\c"
    // shares one name and gives "..\..\x".
    for (qsizetype i = common; i < b_parts.size(); ++i) out.append(QStringLiteral(".."));
    for (qsizetype i = common; i < p_parts.size(); ++i) out.append(p_parts[i]);
    return out.isEmpty() ? QStringLiteral(".") : out.join(sep);
}

QString absolute(const QString& path, Style style) {
    if (is_absolute(path, style)) {
        // A root without a drive ("\x") lies on the current folder's drive, as Windows resolves it.
        const Parts p = split_root(path, style);
        // With the current folder "D:\work", "\x" becomes "D:\x".
        if (style == Style::Windows && p.drive.isEmpty()) {
            const QString cwd_drive = drive(native(QDir::currentPath(), style), style);
            return normalize(cwd_drive + path, style);
        }
        return normalize(path, style);
    }
    const QString cwd = native(QDir::currentPath(), style);
    const Parts p = split_root(path, style);
    if (style == Style::Windows && !p.drive.isEmpty() &&
        p.drive.compare(drive(cwd, style), Qt::CaseInsensitive) != 0) {
        // "E:x" with the current folder on another drive: taken from that drive's root.
        return normalize(p.drive + QLatin1Char('\\') + p.rest, style);
    }
    // A path naming the current drive without a root is joined to the current folder: "D:x" in
    // "D:\work" gives "D:\work\x".
    return normalize(join(cwd, path, style), style);
}

QString native(const QString& path, Style style) {
    if (style == Style::Posix) return path;
    QString text = path;
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return text;
}

QString document_name(const QString& text) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (forbidden.contains(c)) continue;
        const auto cat = c.category();
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || cat == QChar::Other_Control) continue;
        out += c;
    }
    // Trimming comes after the dropping, which can bare new white space at the ends. Dots and
    // spaces then go in one loop because they may alternate: "a/b: Live. ." ends as "ab Live".
    out = out.trimmed();
    // Windows drops trailing dots and spaces from a name, so "Live." would be saved as "Live".
    while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back().isSpace())) out.chop(1);
    if (out.isEmpty()) return out;
    // Only the part before the first dot decides, so "con.backup" becomes "_con.backup"; the trim
    // catches "con .txt" as well.
    QString stem = out.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                        QStringLiteral("AUX"), QStringLiteral("NUL")};
    // The length is tested first so that the fourth character exists; it also lets "COM10" through
    // unchanged, as the digit range does "COM0".
    const bool numbered =
        stem.size() == 4 &&
        (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT"))) &&
        stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
    if (numbered || devices.contains(stem)) out.prepend(QLatin1Char('_'));
    return out;
}

}  // namespace paths
