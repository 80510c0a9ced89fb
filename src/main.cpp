#include "ui/shell/app.h"
#include "ui/shell/entry.h"

int main(int argc, char** argv) {
    return entry::main(argc, argv, [](int n, char** args) { return app::run(n, args); });
}
