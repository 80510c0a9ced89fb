#pragma once

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/shell/app.h"

// Recording doubles for the main window's tests: the desktop (tray, update check, timers),
// pages that count their refreshes, a Player page, and a gate that holds a job until released.
namespace shelltest {

class FakeTray : public app::Tray {
public:
    explicit FakeTray(std::vector<std::pair<QString, QString>>* out) : out_(out) {}
    void message(const QString& title, const QString& text) override {
        out_->emplace_back(title, text);
    }

private:
    std::vector<std::pair<QString, QString>>* out_;
};

// Timers are recorded, never run on their own: a test fires them by their delay.
class FakeDesktop : public app::Desktop {
public:
    struct Timer {
        int ms;
        QPointer<QObject> context;
        std::function<void()> fn;
        bool fired = false;
    };

    bool has_tray = false;
    QMenu* menu = nullptr;
    std::vector<std::pair<QString, QString>> messages;
    std::vector<bool> checks;  // the quiet flag of each update check
    std::function<bool()> is_busy;
    std::vector<Timer> timers;

    std::unique_ptr<app::Tray> make_tray(QWidget*, QMenu* m) override {
        if (!has_tray) return nullptr;
        menu = m;
        return std::make_unique<FakeTray>(&messages);
    }
    void check_updates(app::MainWindow&, bool quiet, std::function<bool()> busy) override {
        checks.push_back(quiet);
        is_busy = std::move(busy);
    }
    void single_shot(int ms, QObject* context, std::function<void()> fn) override {
        timers.push_back({ms, context, std::move(fn)});
    }

    int pending(int ms) const {
        int n = 0;
        for (const Timer& t : timers) n += t.ms == ms && !t.fired;
        return n;
    }
    // Runs every pending timer of that delay (those it adds are left pending).
    void fire(int ms) {
        const std::size_t count = timers.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (timers[i].ms != ms || timers[i].fired) continue;
            timers[i].fired = true;
            auto fn = timers[i].fn;
            if (timers[i].context) fn();
        }
    }
};

// A sidebar page that counts its refreshes and can be told to fail in one.
class CountingPage : public QWidget, public app::Refreshable {
public:
    int refreshes = 0;
    bool fail = false;
    void refresh() override {
        ++refreshes;
        if (fail) throw std::runtime_error("the page could not be refreshed");
    }
};

class FakePlayer : public QWidget, public app::Player {
public:
    FakePlayer() : box(new QLineEdit(this)) {
        auto* column = new QVBoxLayout(this);
        column->addWidget(box);
    }
    QLineEdit* search_box() override { return box; }
    bool music_playing() const override { return playing; }
    QLineEdit* box;
    bool playing = false;
};

// Holds a job thread until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace shelltest
