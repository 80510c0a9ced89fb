#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// The shortest of `runs` timings of `work`, in milliseconds.
inline double best_ms(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// The middle of `v` (the upper of the two middles when even); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One figure line, "name: value unit".
inline void figure(const char* name, double value, const char* unit) {
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

// Runs a program to its end with its output dropped; the milliseconds it took, or -1 (after a
// "skip:" line) when it is missing or failed.
inline double program_ms(const QString& program, const QStringList& args) {
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        std::printf("skip: %s is not installed\n", qPrintable(program));
        return -1;
    }
    QProcess proc;
    proc.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    proc.start(exe, args);
    if (!proc.waitForFinished(-1) || proc.exitCode() != 0) {
        std::printf("skip: %s failed\n", qPrintable(program));
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}
