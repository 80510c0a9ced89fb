#include "ui/widgets/tablefit.h"

#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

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

}  // namespace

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

}  // namespace tablefit
