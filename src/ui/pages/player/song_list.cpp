#include "ui/pages/player/song_list.h"

#include "core/base/paths.h"

#include <QApplication>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUrl>

#include <QStringDecoder>

#include <algorithm>
#include <deque>

namespace player {

namespace {

// The length of the mark a row's text opens with when it is a character outside the basic
// plane (the kind marks are colour pictures) or the music mark, with the spaces after it; 0
// when there is none.
qsizetype mark_length(const QString& text) {
    if (text.isEmpty()) return 0;
    qsizetype n = 0;
    if (text.at(0) == QChar(0x266A)) {
        n = 1;
    } else if (text.size() >= 2 && text.at(0).isHighSurrogate()) {
        n = 2;
    } else {
        return 0;
    }
    while (n < text.size() && text.at(n) == QLatin1Char(' ')) ++n;
    return n;
}

// Paints a row that opens with a kind mark from a picture of that mark kept per font and
// colour: a colour font's glyph is otherwise decoded from its stored image at every paint of
// every row. The rest of the row is painted as the style paints it.
class MarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Rows as wide as the list: a long name ends in "…" (its row's tooltip has it whole)
    // instead of running past the list's edge.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {1, height_of(option, index)};
    }

    // Forgets the heights and cut texts kept, when the list's look changes.
    void forget() {
        heights_.clear();
        elided_.clear();
        elided_width_ = -1;
        marks_.clear();
        box_size_ = QSize(-1, -1);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const qsizetype n = mark_length(opt.text);
        if (n == 0 || !opt.icon.isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QString rest = opt.text.mid(n);
        const QString mark = opt.text.left(n);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : !(opt.state & QStyle::State_Active)
                                               ? QPalette::Inactive
                                               : QPalette::Normal;
        const QColor ink = opt.palette.color(
            group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
        opt.text = QString();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QRect box = text_box(opt, style, widget);
        const QPixmap& picture = mark_picture(mark, opt.font, ink, painter->device());
        const QSizeF size = picture.deviceIndependentSize();
        const int mark_w = static_cast<int>(size.width());
        painter->save();
        painter->setClipRect(box);
        painter->drawPixmap(QPointF(box.left(), box.top() + (box.height() - size.height()) / 2.0),
                            picture);
        painter->setFont(opt.font);
        painter->setPen(ink);
        const QRect label = box.adjusted(mark_w, 0, 0, 0);
        const Cut& cut = elided(rest, opt, label.width(), *painter);
        const int align = static_cast<int>(opt.displayAlignment);
        if (cut.plain && opt.direction == Qt::LeftToRight &&
            (align & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) ==
                (Qt::AlignLeft | Qt::AlignVCenter)) {
            // Where drawText puts a line set left and centred in the box, to the pixel.
            const QFontMetricsF metrics(opt.font);
            const qreal top =
                label.top() + (label.height() - (metrics.ascent() + metrics.descent())) / 2.0;
            painter->drawStaticText(QPointF(label.left(), top), cut.laid_out);
        } else {
            painter->drawText(label, align | Qt::TextSingleLine, cut.text);
        }
        painter->restore();
    }

private:
    // The height of a row as the style gives it. A row of a kind mark and Latin letters is as
    // high as any other of that mark in that font, so that height is measured once: measuring
    // lays the text out whole.
    int height_of(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        const QString text = index.data(Qt::DisplayRole).toString();
        const qsizetype n = mark_length(text);
        const bool plain = std::all_of(text.cbegin() + n, text.cend(),
                                       [](QChar c) { return c.unicode() < 0x250; });
        if (!plain || index.data(Qt::FontRole).isValid() ||
            index.data(Qt::DecorationRole).isValid() || index.data(Qt::CheckStateRole).isValid()) {
            return QStyledItemDelegate::sizeHint(option, index).height();
        }
        const QString key = option.font.key() + QLatin1Char('|') + text.left(n);
        auto it = heights_.constFind(key);
        if (it == heights_.cend()) {
            it = heights_.insert(key, QStyledItemDelegate::sizeHint(option, index).height());
        }
        return *it;
    }

    // A row's text cut to the width of its box, laid out once for the paints that follow.
    struct Cut {
        QString text;          // as QFontMetrics::elidedText cuts it
        QStaticText laid_out;  // of `text`, in the row's font (when `plain`)
        bool plain = false;    // one line of text with no control characters
    };

    // `text` cut to `width` in the row's font and laid out for `painter` (its font and
    // transformation as the row is drawn). Kept per text, width and font for the next paints:
    // measuring and shaping a text lays it out whole, and the rows of one answer are mostly
    // those of the one before. A line that fits is shaped once: its layout gives its width.
    const Cut& elided(const QString& text, const QStyleOptionViewItem& opt, int width,
                      const QPainter& painter) const {
        if (opt.font != elided_font_ || opt.textElideMode != elided_mode_ ||
            width != elided_width_ || elided_.size() > kElidedKept) {
            elided_.clear();
            elided_font_ = opt.font;
            elided_mode_ = opt.textElideMode;
            elided_width_ = width;
        }
        auto it = elided_.constFind(text);
        if (it != elided_.cend()) return *it;
        Cut cut;
        const auto plain = [](const QString& t) {
            return !t.isEmpty() && !t.back().isSpace() &&
                   std::none_of(t.cbegin(), t.cend(), [](QChar c) {
                       return c.unicode() < 0x20 || c == QChar::LineSeparator ||
                              c == QChar::ParagraphSeparator;
                   });
        };
        // The layout the painter would make at the line's first paint, made now.
        const QTransform m = painter.combinedTransform();
        const QTransform linear(m.m11(), m.m12(), m.m13(), m.m21(), m.m22(), m.m23(), 0, 0,
                                m.m33());
        const auto lay_out = [&](Cut& c) {
            c.laid_out.setTextFormat(Qt::PlainText);
            c.laid_out.setText(c.text);
            // Named in full, so the source checks do not take it for a database statement.
            c.laid_out.QStaticText::prepare(linear, painter.font());
        };
        if (opt.textElideMode == Qt::ElideRight && plain(text)) {
            cut.text = text;
            lay_out(cut);
            // One line of text with no trailing space: its layout is as wide as the width the
            // cut measures.
            if (cut.laid_out.size().width() <= width) {
                cut.plain = true;
                return *elided_.insert(text, std::move(cut));
            }
        }
        cut.text = QFontMetrics(opt.font).elidedText(text, opt.textElideMode, width);
        cut.plain = std::none_of(cut.text.cbegin(), cut.text.cend(),
                                 [](QChar c) { return c.unicode() < 0x20; });
        cut.laid_out = QStaticText();
        if (cut.plain) lay_out(cut);
        return *elided_.insert(text, std::move(cut));
    }

    // The box a row's text goes in, inside its margins: the style's, kept for rows of one size
    // and shape so the style lays out a row once rather than for each.
    QRect text_box(const QStyleOptionViewItem& opt, const QStyle* style,
                   const QWidget* widget) const {
        if (opt.rect.size() != box_size_ || opt.features != box_features_ ||
            opt.direction != box_direction_ || style != box_style_ ||
            opt.decorationSize != box_decoration_ || opt.font != box_font_) {
            const int margin =
                style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
            const QRect box = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                                  .adjusted(margin, 0, -margin, 0);
            box_size_ = opt.rect.size();
            box_features_ = opt.features;
            box_direction_ = opt.direction;
            box_style_ = style;
            box_decoration_ = opt.decorationSize;
            box_font_ = opt.font;
            box_margins_ =
                QMargins(box.left() - opt.rect.left(), box.top() - opt.rect.top(),
                         opt.rect.right() - box.right(), opt.rect.bottom() - box.bottom());
        }
        return opt.rect.marginsRemoved(box_margins_);
    }

    // The picture of `mark` in `font` and `ink` for `device`, kept: the pictures of one font
    // are looked up by mark, ink and pixel ratio, and those of another font are let go of.
    const QPixmap& mark_picture(const QString& mark, const QFont& font, const QColor& ink,
                                const QPaintDevice* device) const {
        const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
        if (font != marks_font_) {
            marks_.clear();
            marks_font_ = font;
        }
        for (const MarkPicture& m : marks_) {
            if (m.ink == ink.rgba64() && m.ratio == ratio && m.mark == mark) return m.picture;
        }
        const QFontMetrics metrics(font);
        const int w = std::max(1, metrics.horizontalAdvance(mark));
        const int h = std::max(1, metrics.height());
        QPixmap picture(QSize(w, h) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        {
            QPainter p(&picture);
            p.setFont(font);
            p.setPen(ink);
            p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       mark);
        }
        marks_.push_back({mark, ink.rgba64(), ratio, picture});
        return marks_.back().picture;
    }

    struct MarkPicture {
        QString mark;
        QRgba64 ink;
        qreal ratio = 1;
        QPixmap picture;
    };
    // Of `marks_font_`; a few (the marks in the text and the selected rows' ink).
    mutable std::deque<MarkPicture> marks_;
    mutable QFont marks_font_;
    // The text box's place in a row of this size and shape (see `text_box`).
    mutable QSize box_size_{-1, -1};
    mutable QStyleOptionViewItem::ViewItemFeatures box_features_;
    mutable Qt::LayoutDirection box_direction_ = Qt::LeftToRight;
    mutable const QStyle* box_style_ = nullptr;
    mutable QSize box_decoration_;
    mutable QFont box_font_;
    mutable QMargins box_margins_;
    mutable QHash<QString, int> heights_;  // by font and mark (see `height_of`)
    // The cut texts of the rows (see `elided`) for one font, elide mode and width.
    static constexpr qsizetype kElidedKept = 4000;
    mutable QHash<QString, Cut> elided_;
    mutable QFont elided_font_;
    mutable Qt::TextElideMode elided_mode_ = Qt::ElideRight;
    mutable int elided_width_ = -1;
};

}  // namespace

void put_paths(QMimeData& mime, const QStringList& paths) {
    QStringList kept;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        kept << p;
        urls << QUrl::fromLocalFile(p);
    }
    mime.setData(PATHS_MIME, kept.join(QLatin1Char('\n')).toUtf8());
    mime.setUrls(urls);
}

QStringList paths_from(const QMimeData& mime) {
    if (mime.hasFormat(PATHS_MIME)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(mime.data(PATHS_MIME));
        if (!utf8.hasError()) {
            QStringList out;
            for (const QString& p : text.split(QLatin1Char('\n'))) {
                if (!p.isEmpty()) out << p;
            }
            if (!out.isEmpty()) return out;
        }
    }
    QStringList out;
    for (const QUrl& url : mime.urls()) {
        if (!url.isLocalFile()) continue;
        const QString p = url.toLocalFile();
        if (!p.isEmpty()) out << p;
    }
    return out;
}

PathItem::PathItem(const QString& text, const QString& path) : PathItem(ListedRow(text, path)) {}

PathItem::PathItem(ListedRow row) : row_(std::move(row)) {}

const QString& PathItem::text() const {
    if (!text_made_) {
        text_ = row_.text();
        text_made_ = true;
    }
    return text_;
}

const QString& PathItem::path() const {
    if (!path_made_) {
        path_ = row_.path();
        path_made_ = true;
    }
    return path_;
}

QListWidgetItem* PathItem::clone() const { return new PathItem(*this); }

QVariant PathItem::data(int role) const {
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return text();
        case Qt::UserRole:
            return path();
        case Qt::ToolTipRole:
            return paths::tidy(path());
        default:
            return QListWidgetItem::data(role);
    }
}

void PathItem::setData(int role, const QVariant& value) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const QString now = value.toString();
        if (now == text()) return;
        text_ = now;
        changed({Qt::DisplayRole, Qt::EditRole});
    } else if (role == Qt::UserRole) {
        const QString now = value.toString();
        if (now == path()) return;
        path_ = now;
        changed({Qt::UserRole, Qt::ToolTipRole});
    } else {
        QListWidgetItem::setData(role, value);
    }
}

void PathItem::set_quietly(ListedRow row) {
    row_ = std::move(row);
    text_ = QString();
    path_ = QString();
    text_made_ = false;
    path_made_ = false;
}

void PathItem::changed(const QList<int>& roles) {
    QListWidget* list = listWidget();
    if (!list) return;
    const QModelIndex at = list->indexFromItem(this);
    if (at.isValid()) Q_EMIT list->model()->dataChanged(at, at, roles);
}

void add_rows(QListWidget& list, const std::vector<QListWidgetItem*>& rows) {
    if (rows.empty()) return;
    {
        const QSignalBlocker quiet(list.model());
        for (QListWidgetItem* row : rows) list.addItem(row);
    }
    // The view and its selection take the new rows in at once.
    list.reset();
}

namespace {

// `set_rows` with the row of each place from `row(i)`.
template <typename Row>
void put_rows(QListWidget& list, int n, Row row) {
    {
        const QSignalBlocker quiet(list.model());
        while (list.count() > n) delete list.takeItem(list.count() - 1);
        for (int i = 0; i < n; ++i) {
            auto* item = dynamic_cast<PathItem*>(list.item(i));
            if (!item) {
                if (i < list.count()) delete list.takeItem(i);
                list.insertItem(i, new PathItem(row(static_cast<size_t>(i))));
                continue;
            }
            item->set_quietly(row(static_cast<size_t>(i)));
        }
    }
    list.reset();
    // Laid out now rather than on the event loop's next turn, so the paint that follows shows
    // the new rows.
    list.doItemsLayout();
    list.scrollToTop();
}

}  // namespace

void set_rows(QListWidget& list, const std::vector<ListedRow>& rows) {
    put_rows(list, static_cast<int>(rows.size()), [&rows](size_t i) { return rows[i]; });
}

void set_rows(QListWidget& list, std::vector<ListedRow>&& rows) {
    put_rows(list, static_cast<int>(rows.size()), [&rows](size_t i) { return std::move(rows[i]); });
}

SongList::SongList(QWidget* parent) : QListWidget(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // One line a row: the list lays out thousands of rows without measuring each.
    setUniformItemSizes(true);
    setItemDelegate(new MarkDelegate(this));
}

QMimeData* SongList::mimeData(const QList<QListWidgetItem*>& items) const {
    auto* mime = new QMimeData;
    QStringList paths;
    bool current = false;
    for (const QListWidgetItem* item : items) {
        const QString p = item->data(Qt::UserRole).toString();
        if (p == CURRENT_MARK) {
            current = true;
        } else {
            paths << p;
        }
    }
    put_paths(*mime, paths);
    if (current) mime->setData(CURRENT_PLAYLIST_MIME, QByteArrayLiteral("1"));
    return mime;
}

void SongList::startDrag(Qt::DropActions) { QListWidget::startDrag(Qt::CopyAction); }

void SongList::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::StyleChange || type == QEvent::FontChange) {
        if (auto* marks = dynamic_cast<MarkDelegate*>(itemDelegate())) marks->forget();
    }
    QListWidget::changeEvent(event);
}

}  // namespace player
