#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

// The one list through which every sidebar page plugs into the program. A feature is a page
// with a key, a sidebar title and a sort order; the main window fills the list once at start-up
// and builds its sidebar buttons and page stack from it in list order. UI thread only; no lock.
namespace registry {

// Builds a feature's page; called once with the main window.
using PageFactory = std::function<QWidget*(QWidget* main_window)>;

struct Feature {
    QString key;
    QString title;
    PageFactory page;
    bool ready = true;
    int order = 100;
    QStringList tags = {};
};

// The process-wide list, sorted by `order` (ties keep registration order). Never shrinks.
const std::vector<Feature>& REGISTRY();

// Appends `f`, re-sorts the list stably by `order` and returns the record as registered. Keys
// are not checked: a second record with an existing key is kept too.
const Feature& register_feature(Feature f);

// The sidebar label of a feature: its title, plus "  ·  soon" when it is not ready.
QString sidebar_label(const Feature& f);

// One built-in entry: key, title and order.
struct Builtin {
    const char* key;
    const char* title;
    int order;
};
// The eleven built-in pages in the order they are registered.
const std::vector<Builtin>& BUILTINS();

// Registers the built-in pages, once per process: returns at once when the list holds any
// record. `page_for(key)` gives each page's factory; when it throws for "player" the fill
// writes "Player not available: <reason>" to standard output and goes on without it (an error
// for any other page goes to the caller).
void fill_builtins(const std::function<PageFactory(const QString& key)>& page_for);

// Test seam: empties the list.
void reset_for_test();

}  // namespace registry
