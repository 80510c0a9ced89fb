#include "ui/app.h"
#include "ui/entry.h"

int main(int argc, char** argv) {
    return entry::main(argc, argv, [](int n, char** args) { return app::run(n, args); });
}
