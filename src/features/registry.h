#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace services {
class Services;
}
namespace app {
class Shell;
}

// The one list through which every sidebar page plugs into the program. A feature is a page
// with a key, a sidebar title and a sort order; the main window fills the list once at start-up
// and builds its sidebar buttons and page stack from it in list order. UI thread only; no lock.
namespace registry {

// Builds a feature's page; called once with the run's services and the window around the page.
using PageFactory = std::function<QWidget*(services::Services& services, app::Shell& shell)>;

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

// One built-in page as the program lists it: key, title, order, and `load`, which gives the
// page's factory (the player's may throw when its parts are missing).
struct Builtin {
    QString key;
    QString title;
    int order;
    std::function<PageFactory()> load;
};

// Registers `builtins` in the order given, once per process: returns at once when the list
// holds any record. When the "player" entry's `load` throws, the fill writes "Player not
// available: <reason>" to standard output and goes on without it; an error of any other entry
// goes to the caller.
void fill_builtins(const std::vector<Builtin>& builtins);

// Test seam: empties the list.
void reset_for_test();

}  // namespace registry
