#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

#include "core/base/paths.h"
#include "core/library/plays.h"
#include "core/moves/space.h"
#include "core/moves/trim.h"

// The Disk space tool's listed files and what one adding-up hands its page; plain data and
// helpers that any thread may use.
namespace space_page {

// The most records the review dialog lists.
inline constexpr int REVIEW_CAP = 3000;

// One listed file: what the finders and the folder view give, with the other half of its MP3+G
// pair (found on the job's thread) so the table never looks at the disk.
struct Record : trim::Item {
    QString partner;  // "" when none sits beside it
};
using Records = std::vector<Record>;

// Looks for each record's MP3+G partner on disk; for job threads. Only the first `limit` get
// looked at (the rest are never listed).
void find_partners(Records& records, std::size_t limit = REVIEW_CAP);
Records records_of(std::vector<trim::Item> items, std::size_t partners = REVIEW_CAP);

// Month and year of a time stamp in English whatever the locale ("Mar 2021"); "" for none or 0.
QString date(std::optional<double> ts);

// What one adding-up hands the page.
struct Loaded {
    space::Report report;
    plays::History hist;
    QStringList sources;
    trim::Stale stale;    // its items moved into `stale_items`
    Records stale_items;  // the stale songs with their partners
    trim::Shrinkable shrink;
};
// Whether the folder `picked` lies in or is one of `library_folders` (slash direction, letter
// case and trailing separators aside; a whole-drive library folder holds everything on it).
bool inside_library(const QString& picked, const QStringList& library_folders,
                    paths::Style style = paths::host_style());
// The drive part of a path, lower-cased ("d:", "\\server\share").
QString drive_of(const QString& path, paths::Style style = paths::host_style());

}  // namespace space_page
