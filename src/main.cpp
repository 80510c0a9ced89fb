#include "platform/platform.h"
#include "ui/shell/app.h"
#include "ui/shell/entry.h"

int main(int argc, char** argv) {
    platform::settle_time_zone();  // before any thread: it may set TZ
    return entry::main(argc, argv, [](int n, char** args) { return app::run(n, args); });
}
