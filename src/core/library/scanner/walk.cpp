// The library folder walk: one listing per folder that hands over each file's size, time and
// attribute bits with the listing itself, so that no file is looked up one by one or opened.

#include "core/library/scanner.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base/fsops.h"
#include "platform/listing.h"

namespace scanner {
namespace {

using platform::FolderId;
using platform::Listing;

}  // namespace

struct Walk::Impl {
    WalkRules rules;
    QSet<QString> skip_folded;
    std::vector<QString> stack;
    Listed own;
    Listed* listed = &own;  // shared with the other walks of the scan, when given
    bool first = true;
};

Walk::Walk(const QString& root, WalkRules rules, Listed* listed) : impl_(std::make_unique<Impl>()) {
    if (listed) impl_->listed = listed;
    for (const QString& s : rules.skip) {
        impl_->skip_folded.insert(paths::fold(paths::normalize(s, rules.style), rules.style));
    }
    impl_->rules = std::move(rules);
    impl_->stack.push_back(root);
}

Walk::~Walk() = default;

bool Walk::next(Step& step) {
    Impl& w = *impl_;
    while (!w.stack.empty()) {
        QString folder = std::move(w.stack.back());
        w.stack.pop_back();
        const bool is_root = w.first;
        w.first = false;
        Listing listing;
        FolderId id{0, 0};
        if (fsops::list_folder(folder, listing, &id, true) != 0) {
            unlisted_.push_back(folder);
            continue;
        }
        if (is_root) root_listed_ = true;
        if (id != FolderId{0, 0} && !w.listed->insert(id).second) {
            // Met before under another path (a bind mount, a link, a root inside another):
            // walked once, and the rows stored under this path are kept like those of a folder
            // that could not be listed.
            unlisted_.push_back(folder);
            continue;
        }
        std::vector<QString> subfolders;
        subfolders.reserve(listing.folders.size());
        for (const QString& name : listing.folders) {
            QString path = platform::child_path(folder, name);
            if (enters(name, path, w.rules, w.skip_folded)) subfolders.push_back(std::move(path));
        }
        // Subfolders share the parent's path up to their names, so the order of the names is
        // the order of the paths. Pushed largest first, so the smallest comes off first.
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const QString& a, const QString& b) { return code_point_less(b, a); });
        for (QString& s : subfolders) w.stack.push_back(std::move(s));
        step.folder = std::move(folder);
        step.files = std::move(listing.files);
        return true;
    }
    return false;
}

QSet<QString> sibling_names(const QString& folder) {
    Listing listing;
    if (const int err = fsops::list_folder(folder, listing, nullptr, false)) {
        throw std::system_error(err, std::generic_category(),
                                "cannot list " + folder.toStdString());
    }
    QSet<QString> names;
    names.reserve(qsizetype(listing.files.size()));
    for (const Entry& e : listing.files) names.insert(e.name.toLower());
    return names;
}

}  // namespace scanner
