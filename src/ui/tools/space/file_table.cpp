#include "ui/tools/space/file_table.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/paths.h"
#include "ui/pages/helpers.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace space_page {
namespace {

// The width of a card's icon and the size of its emoji.
constexpr int kIconWidth = 34;
constexpr int kIconPixels = 22;

// A card's icon: an emoji, as a label would draw it, drawn once for each size, look and pixel
// ratio into a picture every card shares. The font engine decodes a colour emoji's picture again
// at every layout and paint of text that holds one, and the cards are made anew each time the
// library is added up.
class Icon : public QLabel {
public:
    explicit Icon(const QString& text) : QLabel(text) { setFixedWidth(kIconWidth); }

    QSize sizeHint() const override { return hint(); }
    QSize minimumSizeHint() const override { return hint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = contentsRect();
        if (area.isEmpty() || text().isEmpty()) return;
        const qreal ratio = devicePixelRatioF();
        const QColor ink =
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
        const QString key = QStringLiteral("space-icon:") + text() + QLatin1Char(':') +
                            face().key() + QLatin1Char(':') + QString::number(area.width()) +
                            QLatin1Char('x') + QString::number(area.height()) + QLatin1Char('@') +
                            QString::number(ratio) + QLatin1Char(':') +
                            QString::number(ink.rgba(), 16);
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap((QSizeF(area.size()) * ratio).toSize());
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            p.setFont(face());
            QStyleOption opt;
            opt.initFrom(this);
            // As a label draws plain text: aligned left and centred top to bottom.
            style()->drawItemText(&p, QRect(QPoint(0, 0), area.size()),
                                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic,
                                  opt.palette, isEnabled(), text(), foregroundRole());
            p.end();
            QPixmapCache::insert(key, picture);
        }
        painter.drawPixmap(area.topLeft(), picture);
    }

private:
    QFont face() const {
        QFont f = font();
        f.setPixelSize(kIconPixels);
        return f;
    }
    // What a label of this width gives for one line of the text, measured once per text and font.
    QSize hint() const {
        static QHash<QString, QSize> hints;
        const QFont f = face();
        const QString key = text() + QLatin1Char(':') + f.key();
        auto it = hints.constFind(key);
        if (it == hints.constEnd()) {
            const QRect br =
                QFontMetrics(f).boundingRect(0, 0, kIconWidth, 2000, Qt::AlignLeft, text());
            it = hints.insert(key, br.size());
        }
        const QMargins m = contentsMargins();
        return (*it + QSize(m.left() + m.right(), m.top() + m.bottom())).expandedTo(minimumSize());
    }
};

}  // namespace

FileTable::FileTable(Records items, bool checked, const QString& extra)
    : QTableWidget(nullptr), items_(std::move(items)), checked_(checked), extra_(extra) {
    // The ticks' look is a rule of the program's sheet for tables with this property, set before
    // the table is first polished.
    setProperty("ticks", true);
    begin();
    for (int r = 0; r < rowCount(); ++r) fill_row(r);
    resizeColumnsToContents();
    finish();
}

FileTable::FileTable(Records items, InSteps, QWidget* parent)
    : QTableWidget(parent), items_(std::move(items)) {
    setProperty("ticks", true);
}

bool FileTable::build_some(double budget_ms) {
    if (built_) return true;
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return double(clock.nsecsElapsed()) / 1e6 >= budget_ms; };
    if (!begun_) {
        // The rows and headings take a slice of their own.
        begin();
        if (spent()) return false;
    }
    while (filled_ < rowCount()) {
        fill_row(filled_++);
        if (spent()) return false;
    }
    // A column at a time, as the header fits them all to their contents, and its cells a run of
    // rows at a time: the widest cell of a hidden table's column is what it fits the column to.
    QHeaderView* header = horizontalHeader();
    const bool by_rows = !isVisible() && rowCount() <= header->resizeContentsPrecision();
    while (fitted_ < columnCount()) {
        const int c = fitted_;
        if (by_rows) {
            ensurePolished();
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            while (measured_ < rowCount()) {
                const QModelIndex index = model()->index(measured_++, c);
                widest_ =
                    std::max(widest_, itemDelegateForIndex(index)->sizeHint(option, index).width());
                if (spent()) return false;
            }
            if (showGrid()) ++widest_;
        } else {
            widest_ = sizeHintForColumn(c);
        }
        const int wanted = std::max(widest_, header->sectionSizeHint(c));
        header->resizeSection(
            c, std::clamp(wanted, header->minimumSectionSize(), header->maximumSectionSize()));
        ++fitted_;
        measured_ = 0;
        widest_ = 0;
        if (spent()) return false;
    }
    finish();
    return true;
}

void FileTable::begin() {
    begun_ = true;
    QStringList heads = {QString(), QStringLiteral("File"), QStringLiteral("Size")};
    if (extra_.isEmpty())
        heads << QStringLiteral("Last played") << QStringLiteral("Added");
    else
        heads << extra_;
    heads << QStringLiteral("Folder");
    setRowCount(static_cast<int>(items_.size()));
    setColumnCount(static_cast<int>(heads.size()));
    setHorizontalHeaderLabels(heads);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long song names keep their start and their end ("(+ its CDG)") in a narrow column.
    setTextElideMode(Qt::ElideMiddle);
}

void FileTable::fill_row(int r) {
    const int last = columnCount() - 1;
    const Record& rec = items_[static_cast<std::size_t>(r)];
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    tick->setCheckState(checked_ ? Qt::Checked : Qt::Unchecked);
    setItem(r, 0, tick);
    QString name = paths::name(rec.path);
    if (!rec.partner.isEmpty())
        name += name.toLower().endsWith(QStringLiteral(".mp3")) ? QStringLiteral("  (+ its CDG)")
                                                                : QStringLiteral("  (+ its MP3)");
    auto* file = new QTableWidgetItem(name);
    file->setToolTip(Qt::convertFromPlainText(paths::tidy(rec.path), Qt::WhiteSpaceNoWrap));
    setItem(r, 1, file);
    auto* size = new QTableWidgetItem(pages::gb(rec.size));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(r, 2, size);
    if (extra_.isEmpty()) {
        QString played = QStringLiteral("never");
        if (rec.last && *rec.last != 0) {
            played = date(rec.last);
            if (rec.count != 0)
                played +=
                    QStringLiteral("  (") + QString::number(rec.count) + QStringLiteral("\u00d7)");
        }
        setItem(r, 3, new QTableWidgetItem(played));
        setItem(r, 4, new QTableWidgetItem(date(rec.added)));
    } else {
        setItem(r, 3, new QTableWidgetItem(rec.why));
    }
    setItem(r, last, new QTableWidgetItem(paths::tidy(paths::parent(rec.path))));
}

void FileTable::finish() {
    built_ = true;
    setColumnWidth(0, 34);
    setColumnWidth(1, std::min(420, std::max(220, columnWidth(1))));
    tablefit::make_adjustable(this, QStringLiteral("space_files"), nullptr, true);
    tablefit::tip_full_text(this);
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(items_.size()))
            preview::play(items_[static_cast<std::size_t>(row)].path);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FileTable::menu);
}

void FileTable::set_all(bool on) {
    for (int r = 0; r < rowCount(); ++r)
        item(r, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

Records FileTable::checked() const {
    Records out;
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0)->checkState() == Qt::Checked)
            out.push_back(items_[static_cast<std::size_t>(r)]);
    return out;
}

void FileTable::menu(const QPoint& pos) {
    const int r = rowAt(pos.y());
    if (r < 0 || r >= static_cast<int>(items_.size())) return;
    const QString p = items_[static_cast<std::size_t>(r)].path;
    QMenu m(this);
    m.addAction(QStringLiteral("\u25b6  Play"), this, [p] { preview::play(p); });
    m.addAction(QStringLiteral("\U0001F4C2  Show in folder"), this, [p] { preview::reveal(p); });
    m.exec(viewport()->mapToGlobal(pos));
}

// ---- Card ----------------------------------------------------------------------------------

Card::Card(const QString& icon, const QString& title, const QString& text,
           const QList<QWidget*>& buttons)
    : QFrame(nullptr) {
    setObjectName(QStringLiteral("trendrow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(new Icon(icon));
    auto* col = new QVBoxLayout;
    title_ = new QLabel(QStringLiteral("<b>") + title + QStringLiteral("</b>"));
    text_ = new QLabel(text);
    text_->setObjectName(QStringLiteral("muted"));
    text_->setWordWrap(true);
    col->addWidget(title_);
    col->addWidget(text_);
    row->addLayout(col, 1);
    btns_ = new QHBoxLayout;
    for (QWidget* b : buttons) btns_->addWidget(b);
    row->addLayout(btns_);
}

void Card::set(const QString& title, const QString& text) {
    if (!title.isEmpty()) title_->setText(QStringLiteral("<b>") + title + QStringLiteral("</b>"));
    if (!text.isEmpty()) text_->setText(text);
}

}  // namespace space_page
