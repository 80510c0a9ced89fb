#include "ui/widgets/tablefit.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "ui/widgets/settings_store.h"

namespace tablefit {

namespace {

// Hex digit pairs in either case, whitespace allowed between pairs; empty on anything else.
QByteArray decode_hex(const std::string& text) {
    QByteArray bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (high >= 0) return {};
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0) return {};
        if (high < 0) {
            high = v;
        } else {
            bytes.append(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return high >= 0 ? QByteArray() : bytes;
}

constexpr int kLeast = 40;

// The height of `lines` lines of text as they are laid out: a line's true height has a fraction
// the metrics' whole line spacing leaves out, which adds up over several lines.
int lines_height(const QFontMetrics& metrics, int lines) {
    QString text(QLatin1Char('X'));
    for (int i = 1; i < lines; ++i) text += QStringLiteral("\nX");
    return metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, text).height();
}

// How many whole lines of text `height` px hold, at least one.
int lines_in(const QFontMetrics& metrics, int height) {
    int lines = std::max(1, height / std::max(1, metrics.lineSpacing()));
    while (lines > 1 && lines_height(metrics, lines) > height) --lines;
    return lines;
}

// Whether `text` shows whole in `width` px over `lines` lines (words wrap when above 1).
bool fits_in(const QFontMetrics& metrics, const QString& text, int width, int lines) {
    // Measured as the style cuts a line, so what is found to fit is never cut again.
    if (lines <= 1)
        return metrics.horizontalAdvance(text) <= width &&
               metrics.elidedText(text, Qt::ElideRight, width) == text;
    const QRect need =
        metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text);
    return need.width() <= width && need.height() <= lines_height(metrics, lines);
}

// Gives `columns` up to `budget` px more than `out` holds, towards `wanted`: all they still want
// when the budget holds it, else each in proportion to what it still wants. Returns what it gave.
long long grow(std::vector<int>& out, const std::vector<int>& wanted,
               const std::vector<std::size_t>& columns, long long budget) {
    long long want = 0;
    for (const std::size_t c : columns) want += std::max(0, wanted[c] - out[c]);
    if (want == 0 || budget <= 0) return 0;
    long long given = 0;
    for (const std::size_t c : columns) {
        const long long more = std::max(0, wanted[c] - out[c]);
        const long long add = budget >= want ? more : budget * more / want;
        out[c] += static_cast<int>(add);
        given += add;
    }
    return given;
}

// Watches the view's viewport and model and sets the column widths `widths` gives for the
// viewport's width again after each change.
class ColumnFit : public QObject {
public:
    using Widths = std::function<std::vector<int>(const QTableView&, int room)>;

    ColumnFit(QTableView* table, Widths widths)
        : QObject(table), table_(table), widths_(std::move(widths)) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { fit(); });
        table->viewport()->installEventFilter(this);
        table->horizontalHeader()->setStretchLastSection(false);
        if (QAbstractItemModel* model = table->model()) {
            const auto later = [this] { timer_.start(); };
            connect(model, &QAbstractItemModel::modelReset, this, later);
            connect(model, &QAbstractItemModel::rowsInserted, this, later);
            connect(model, &QAbstractItemModel::rowsRemoved, this, later);
            connect(model, &QAbstractItemModel::dataChanged, this, later);
            connect(model, &QAbstractItemModel::layoutChanged, this, later);
        }
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The widths follow the viewport's width: a view only made taller or shorter (a panel
        // below it shown or hidden) keeps them, and a change of the model fits again anyway.
        if (event->type() == QEvent::Resize && watched == table_->viewport() &&
            static_cast<QResizeEvent*>(event)->size().width() != fitted_room_)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        const int room = table_->viewport()->width();
        const int n = table_->horizontalHeader()->count();
        if (room <= 0 || n == 0) return;
        fitted_room_ = room;
        const std::vector<int> widths = widths_(*table_, room);
        for (int c = 0; c < n && std::size_t(c) < widths.size(); ++c)
            if (table_->columnWidth(c) != widths[std::size_t(c)])
                table_->setColumnWidth(c, widths[std::size_t(c)]);
    }

    QTableView* table_;
    Widths widths_;
    QTimer timer_;
    int fitted_room_ = -1;  // the viewport's width at the last fit
};

// Cells that keep their tail whole; with `row_wide`, rows as wide as the list.
class TailFit : public QStyledItemDelegate {
public:
    TailFit(bool row_wide, QObject* parent, bool keep_tail = true)
        : QStyledItemDelegate(parent), row_wide_(row_wide), keep_tail_(keep_tail) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return row_wide_ ? QSize(1, hint.height()) : hint;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = shown(opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }
    // The room the cell of `opt` gives its text: its width and the lines it holds.
    struct TextRoom {
        int width = 1;
        int lines = 1;
    };
    static TextRoom text_room(const QStyleOptionViewItem& opt) {
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The style sizes the text's rectangle to the text itself: the room a cell offers is
        // measured with a line that fills it, and its lines from the cell's height.
        QStyleOptionViewItem probe = opt;
        probe.text = QString(400, QLatin1Char('M'));
        probe.features &= ~QStyleOptionViewItem::WrapText;
        QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &probe, widget);
        rect.setHeight(opt.rect.height());
        // The style keeps a few pixels on each side of the text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const bool wrap = opt.features.testFlag(QStyleOptionViewItem::WrapText);
        const int lines = wrap ? lines_in(opt.fontMetrics, rect.height()) : 1;
        return {std::max(1, rect.width() - 2 * margin), lines};
    }
    // The text `opt` (filled for `index`) shows.
    QString shown(const QStyleOptionViewItem& opt, const QModelIndex& index) const {
        const TextRoom room = text_room(opt);
        const QString tail = keep_tail_ ? index.data(TAIL_ROLE).toString() : QString();
        const Qt::TextElideMode mode = row_wide_ ? Qt::ElideRight : opt.textElideMode;
        QString text = fit_text(opt.fontMetrics, opt.text, tail, room.width, room.lines,
                                mode == Qt::ElideNone ? Qt::ElideMiddle : mode);
        // A row without a tail is cut at its end like any other.
        if (row_wide_ && room.lines == 1 && tail.isEmpty())
            text = opt.fontMetrics.elidedText(text, Qt::ElideRight, room.width);
        return text;
    }
    // The cell at `index` as the view draws it.
    QStyleOptionViewItem option_for(const QAbstractItemView* view, const QModelIndex& index) const {
        QStyleOptionViewItem opt;
        opt.initFrom(view);
        opt.widget = view;
        opt.rect = view->visualRect(index);
        opt.textElideMode = view->textElideMode();
        if (auto* table = qobject_cast<const QTableView*>(view); table && table->wordWrap())
            opt.features |= QStyleOptionViewItem::WrapText;
        initStyleOption(&opt, index);
        return opt;
    }
    QString shown_for(const QAbstractItemView* view, const QModelIndex& index) const {
        return shown(option_for(view, index), index);
    }
    // The least width of the cell at `index` at which it shows all its text over its lines.
    // With `one_line`, on a single line.
    int whole_width(const QAbstractItemView* view, const QModelIndex& index,
                    bool one_line = false) const {
        QStyleOptionViewItem opt = option_for(view, index);
        // What the style keeps of the cell's width for itself, the same at any width.
        opt.rect.setWidth(std::max(400, opt.rect.width()));
        TextRoom room = text_room(opt);
        if (one_line) room.lines = 1;
        const int kept = opt.rect.width() - room.width;
        int low = 1;
        int high = std::max(1, opt.fontMetrics.horizontalAdvance(opt.text));
        if (!fits_in(opt.fontMetrics, opt.text, high, room.lines)) high *= 2;
        while (low < high) {
            const int mid = (low + high) / 2;
            if (fits_in(opt.fontMetrics, opt.text, mid, room.lines))
                high = mid;
            else
                low = mid + 1;
        }
        return low + kept;
    }

private:
    bool row_wide_;
    bool keep_tail_;
};

}  // namespace

std::vector<int> share(const std::vector<int>& wanted, const std::vector<int>& least,
                       const std::vector<Room>& kinds, int room, int spare_to) {
    const std::size_t n = wanted.size();
    std::vector<int> out(n, kLeast);
    if (n == 0) return out;
    std::vector<int> want(n);
    long long floor = 0;
    for (std::size_t c = 0; c < n; ++c) {
        out[c] = std::max(kLeast, c < least.size() ? least[c] : 0);
        want[c] = std::max(out[c], wanted[c]);
        floor += out[c];
    }
    if (floor > room) {
        // Not even the headers fit: they share the room.
        for (std::size_t c = 0; c < n; ++c)
            out[c] = std::max(kLeast, static_cast<int>(static_cast<long long>(room) * out[c] /
                                                       std::max(1LL, floor)));
        return out;
    }
    std::vector<std::size_t> names;
    std::vector<std::size_t> whole;
    long long names_least = 0;
    long long names_want = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const bool is_name = c >= kinds.size() || kinds[c] == Room::Name;
        (is_name ? names : whole).push_back(c);
        if (is_name) {
            names_least += out[c];
            names_want += want[c];
        }
    }
    long long spare = room - floor;
    // What the names keep aside: up to a third of the room, never more than they want.
    const long long kept_for_names = std::clamp(
        std::min(names_want, static_cast<long long>(room) / 3) - names_least, 0LL, spare);
    spare -= grow(out, want, whole, spare - kept_for_names);
    spare -= grow(out, want, names, spare);
    const std::size_t rest =
        spare_to >= 0 && std::size_t(spare_to) < n ? std::size_t(spare_to) : n - 1;
    out[rest] += static_cast<int>(std::max(0LL, spare));
    return out;
}

void fit_columns(QTableView* table, const std::vector<Room>& kinds, const std::vector<int>& least,
                 int spare) {
    table->setTextElideMode(Qt::ElideMiddle);
    QList<int> whole;
    for (std::size_t c = 0; c < kinds.size(); ++c)
        if (kinds[c] == Room::Whole) whole << static_cast<int>(c);
    table->setProperty(WHOLE_COLUMNS, QVariant::fromValue(whole));
    new ColumnFit(table, [kinds, least, spare](const QTableView& shown, int room) {
        // Qt measures the rows in view and others near them, at most 1,000 in all.
        const QHeaderView* header = shown.horizontalHeader();
        const QAbstractItemView& view = shown;
        std::vector<int> wanted;
        std::vector<int> floor;
        std::vector<Room> kind;
        for (int c = 0; c < header->count(); ++c) {
            const std::size_t at = static_cast<std::size_t>(c);
            floor.push_back(
                std::max(header->sectionSizeHint(c), at < least.size() ? least[at] : 0));
            wanted.push_back(view.sizeHintForColumn(c));
            kind.push_back(at < kinds.size() ? kinds[at] : Room::Name);
        }
        return share(wanted, floor, kind, room, spare);
    });
}

std::vector<int> share_columns(const std::vector<int>& wanted, int names, int room) {
    const int n = static_cast<int>(wanted.size());
    names = std::clamp(names, 0, n);
    std::vector<int> out(wanted.size(), kLeast);
    if (n == 0) return out;
    const auto sum = [&wanted](int from, int to) {
        long long total = 0;
        for (int c = from; c < to; ++c) total += std::max(kLeast, wanted[std::size_t(c)]);
        return total;
    };
    // Gives columns [from, to) `budget` px: all they want when it holds them, else shares in
    // proportion to what they want.
    const auto give = [&](int from, int to, long long budget) {
        const long long want = sum(from, to);
        for (int c = from; c < to; ++c) {
            const int w = std::max(kLeast, wanted[std::size_t(c)]);
            out[std::size_t(c)] =
                budget >= want
                    ? w
                    : std::max(kLeast, static_cast<int>(budget * w / std::max(1LL, want)));
        }
    };
    const long long reasons = sum(names, n);
    const long long floor = std::min(reasons, static_cast<long long>(room) / 4);
    give(0, names, std::max(0LL, room - floor));
    long long used = 0;
    for (int c = 0; c < names; ++c) used += out[std::size_t(c)];
    give(names, n, std::max(0LL, room - used));
    // The last column takes what is left, so the columns fill the view exactly when they can.
    used = 0;
    for (int c = 0; c + 1 < n; ++c) used += out[std::size_t(c)];
    out.back() = std::max(kLeast, static_cast<int>(room - used));
    return out;
}

void fit_columns(QTableView* table, int names, int lines) {
    lines = std::max(1, lines);
    if (lines > 1) {
        table->setWordWrap(true);
        QHeaderView* rows = table->verticalHeader();
        rows->setSectionResizeMode(QHeaderView::Fixed);
        rows->setDefaultSectionSize(lines * table->fontMetrics().lineSpacing() + 8);
    }
    new ColumnFit(table, [names, lines](const QTableView& shown, int room) {
        const QHeaderView* header = shown.horizontalHeader();
        const QAbstractItemView& view = shown;
        // Text spread over several lines needs a little more than its share of one line, as
        // lines break between words; one very long cell is not let to take the room of all
        // the others: it is cut anyway.
        const int slack = lines > 1 ? 4 * shown.fontMetrics().averageCharWidth() : 0;
        std::vector<int> wanted;
        std::vector<int> one_line;
        long long one_line_total = 0;
        for (int c = 0; c < header->count(); ++c) {
            const int text = view.sizeHintForColumn(c);
            one_line.push_back(std::max(text, header->sectionSizeHint(c)));
            one_line_total += std::max(kLeast, one_line.back());
            int wrapped = (text + lines - 1) / lines + slack;
            if (lines > 1) wrapped = std::min(wrapped, room * 2 / 3);
            wanted.push_back(std::max(wrapped, header->sectionSizeHint(c)));
        }
        // Texts that fit the room on one line each keep to one line: no name breaks for nothing.
        if (one_line_total <= room) wanted = one_line;
        return share_columns(wanted, names, room);
    });
}

QString fit_text(const QFontMetrics& metrics, const QString& text, const QString& tail, int width,
                 int lines, Qt::TextElideMode mode) {
    width = std::max(1, width);
    lines = std::max(1, lines);
    const auto fits = [&](const QString& t) { return fits_in(metrics, t, width, lines); };
    if (fits(text) || tail.isEmpty() || !text.endsWith(tail)) return text;
    const QString head = text.chopped(tail.size());
    // The widest cut head after which the tail still fits.
    int low = 0;
    int high = width * lines;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (fits(metrics.elidedText(head, mode, mid) + tail))
            low = mid;
        else
            high = mid - 1;
    }
    QString cut = metrics.elidedText(head, mode, low);
    // A head that starts cut ("…/Copies/") and is cut again shows one "…", not two.
    const QString dots = QStringLiteral("\u2026");
    while (cut.startsWith(dots + dots)) cut.remove(0, 1);
    return (cut.isEmpty() ? dots : cut) + tail;
}

std::vector<int> share_evenly(const std::vector<int>& wanted, const std::vector<int>& least,
                              int room) {
    const std::size_t n = wanted.size();
    std::vector<int> out(n, kLeast);
    if (n == 0) return out;
    std::vector<std::size_t> order(n);
    for (std::size_t c = 0; c < n; ++c) order[c] = c;
    const auto want = [&](std::size_t c) {
        return std::max({kLeast, wanted[c], c < least.size() ? least[c] : 0});
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return want(a) < want(b); });
    const auto floor = [&](std::size_t c) {
        return std::max(kLeast, c < least.size() ? least[c] : 0);
    };
    // What the columns not yet given their share need at least: a column takes no room they
    // need, so the columns fill no more than `room` whenever their least widths fit in it.
    long long rest = 0;
    for (std::size_t c = 0; c < n; ++c) rest += floor(c);
    long long left = room;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = order[i];
        rest -= floor(c);
        const long long even = left / static_cast<long long>(n - i);
        const long long share = std::min<long long>({want(c), even, left - rest});
        out[c] = std::max(floor(c), static_cast<int>(share));
        left -= out[c];
    }
    if (left > 0) out.back() += static_cast<int>(left);
    return out;
}

void fit_wrapped(QTableView* table) {
    table->setWordWrap(true);
    table->setTextElideMode(Qt::ElideMiddle);
    new ColumnFit(table, [](const QTableView& shown, int room) {
        const QHeaderView* header = shown.horizontalHeader();
        const QAbstractItemModel* model = shown.model();
        const int rows = model ? std::min(model->rowCount(), 1000) : 0;
        const QFontMetrics metrics = shown.fontMetrics();
        std::vector<int> wanted;
        std::vector<int> flat;  // what the columns want to show every cell on one line
        std::vector<int> least;
        for (int c = 0; c < header->count(); ++c) {
            least.push_back(header->sectionSizeHint(c));
            // The cells longest on one line are the ones that need the most width over several.
            std::vector<std::pair<int, int>> longest;
            for (int r = 0; r < rows; ++r)
                longest.emplace_back(
                    metrics.horizontalAdvance(model->index(r, c).data().toString()), r);
            const std::size_t measured = std::min<std::size_t>(8, longest.size());
            std::partial_sort(longest.begin(), longest.begin() + std::ptrdiff_t(measured),
                              longest.end(), std::greater<>());
            int want = 0;
            int one_line = 0;
            for (std::size_t i = 0; i < measured; ++i) {
                const QModelIndex index = model->index(longest[i].second, c);
                const auto* fit = dynamic_cast<const TailFit*>(shown.itemDelegateForIndex(index));
                const TailFit plain(false, nullptr, false);
                const TailFit* cell = fit ? fit : &plain;
                // The cell is the column less its grid line.
                const int grid = shown.columnWidth(c) - shown.visualRect(index).width();
                want = std::max(want, cell->whole_width(&shown, index) + grid);
                if (i == 0) one_line = cell->whole_width(&shown, index, true) + grid;
            }
            // An empty table's columns share the room evenly.
            wanted.push_back(rows == 0 ? room : want);
            flat.push_back(rows == 0 ? room : std::max(want, one_line));
        }
        const std::vector<int> widths = share_evenly(wanted, least, room);
        long long whole = 0;
        for (std::size_t c = 0; c < wanted.size(); ++c)
            whole += std::max({kLeast, wanted[c], c < least.size() ? least[c] : 0});
        if (whole > room) return widths;
        // Every cell reads whole: the room to spare goes to the columns whose cells still wrap,
        // so they take fewer lines.
        std::vector<int> floor(wanted.size());
        for (std::size_t c = 0; c < wanted.size(); ++c)
            floor[c] = std::max({kLeast, wanted[c], c < least.size() ? least[c] : 0});
        return share_evenly(flat, floor, room);
    });
}

void elide_rows(QListView* list) {
    list->setItemDelegate(new TailFit(true, list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
}

void keep_tails(QAbstractItemView* view) { view->setItemDelegate(new TailFit(false, view)); }

QString shown_text(const QAbstractItemView* view, const QModelIndex& index) {
    if (auto* fit = dynamic_cast<TailFit*>(view->itemDelegateForIndex(index)))
        return fit->shown_for(view, index);
    // Any other delegate: what fits is drawn whole, the rest cut where the view cuts it (over
    // several lines only about where, the last line's end).
    const TailFit plain(false, nullptr, false);
    const QString text = plain.shown_for(view, index);
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    const QRect rect = view->visualRect(index).adjusted(4, 0, -4, 0);
    const bool wrap = qobject_cast<const QTableView*>(view) != nullptr &&
                      static_cast<const QTableView*>(view)->wordWrap();
    const int lines = wrap ? lines_in(opt.fontMetrics, rect.height()) : 1;
    if (fits_in(opt.fontMetrics, text, rect.width(), lines)) return text;
    return opt.fontMetrics.elidedText(text, view->textElideMode(), rect.width() * lines * 9 / 10);
}

void make_adjustable(QTableView* table, const QString& name, settings_store::Store* settings,
                     bool stretch_last) {
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(stretch_last);
    for (int i = 0; i < header->count(); ++i) {
        if (header->sectionResizeMode(i) != QHeaderView::Interactive) {
            header->setSectionResizeMode(i, QHeaderView::Interactive);
        }
    }
    header->setMinimumSectionSize(40);
    header->setToolTip(HEADER_TIP);
    QObject::connect(header, &QHeaderView::sectionHandleDoubleClicked, table,
                     [table](int column) { table->resizeColumnToContents(column); });
    if (settings == nullptr) return;

    const std::string key = name.toStdString();
    const config::Json& values = settings->values();
    const auto tables = values.find("tables");
    if (tables != values.end() && tables->is_object()) {
        const auto entry = tables->find(key);
        if (entry != tables->end() && entry->is_string()) {
            const QByteArray state = decode_hex(entry->get<std::string>());
            if (!state.isEmpty()) header->restoreState(state);
        }
    }

    auto* timer = new QTimer(table);
    timer->setSingleShot(true);
    timer->setInterval(700);
    // The store is the run's one live map: the save edits and writes that, never a copy.
    // A store that is a QObject is watched, so a save after it is gone does nothing.
    QObject* const owner = dynamic_cast<QObject*>(settings);
    QPointer<QObject> alive(owner);
    QObject::connect(timer, &QTimer::timeout, table, [header, settings, owner, alive, key] {
        if (owner != nullptr && !alive) return;
        settings_store::Store* const store = settings;
        try {
            config::Json& live = store->values();
            if (!live.contains("tables") || !live["tables"].is_object()) {
                live["tables"] = config::Json::object();
            }
            live["tables"][key] = header->saveState().toHex().toStdString();
            store->save();
        } catch (...) {
            // Not worth a message: the next save of the settings by anyone stores the entry.
        }
    });
    const auto restart = [timer] { timer->start(); };
    QObject::connect(header, &QHeaderView::sectionResized, timer, restart);
    QObject::connect(header, &QHeaderView::sectionMoved, timer, restart);
}

void tip_full_text(QTableWidget* table) {
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem* item = table->item(row, column);
            if (item && !item->text().isEmpty() && item->toolTip().isEmpty()) {
                item->setToolTip(item->text());
            }
        }
    }
}

CellSizes::CellSizes(QObject* parent) : QStyledItemDelegate(parent) {
    if (auto* view = qobject_cast<QWidget*>(parent)) view->installEventFilter(this);
}

QSize CellSizes::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A font's key is written out number by number: a view measures thousands of cells in one
    // font, so its sizes are found once per font, not once per cell.
    round(option.font);
    const quint64 place = (static_cast<quint64>(static_cast<quint32>(index.column())) << 32) |
                          static_cast<quint32>(option.state);
    Texts& texts = (*in_font_)[place];
    const QString text = index.data(Qt::DisplayRole).toString();
    const auto it = texts.constFind(text);
    if (it != texts.constEnd()) return *it;
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (count_ >= 50000) {
        forget();
        in_font_ = &sizes_[font_.key()];
    }
    (*in_font_)[place].insert(text, size);
    ++count_;
    return size;
}

quint64 CellSizes::round(const QFont& font) const {
    if (in_font_ == nullptr || font != font_) {
        font_ = font;
        in_font_ = &sizes_[font.key()];
        ++round_;
    }
    return round_;
}

void CellSizes::forget() const {
    sizes_.clear();
    in_font_ = nullptr;
    count_ = 0;
    ++round_;
}

bool CellSizes::eventFilter(QObject* watched, QEvent* event) {
    // The view itself is no editor: its events only say when the sizes go stale.
    if (watched != parent()) return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
            forget();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace tablefit
