// trends_server FOLDER: the chart and music search of the Trends smoke test, over HTTPS on
// 127.0.0.1. Makes a throwaway CA in FOLDER and writes its certificate as "FOLDER/cacert.pem"
// and the server's port as "FOLDER/port"; answers the chart with three songs and every other
// request with an empty search result, appending each request's path to "FOLDER/hits.txt"; runs
// until "FOLDER/stop" exists.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <mutex>

#include "support/https_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: trends_server FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    testsupport::TestCa ca(folder.path());
    QFile::remove(folder.filePath("cacert.pem"));
    QFile::copy(ca.ca_pem, folder.filePath("cacert.pem"));
    std::mutex log_lock;
    const std::string chart = R"({"feed": {"results": [
        {"artistName": "Marlo Quennel", "name": "Glass Harbour", "url": "https://music.example/1"},
        {"artistName": "Ivy Larkspur", "name": "Neon Tide", "url": "https://music.example/2"},
        {"artistName": "Tobin Reyes", "name": "Paper Lanterns", "url": "https://music.example/3"}
    ]}})";
    testsupport::HttpsServer server(ca.server_cert, ca.server_key,
                                    [&](const testsupport::HttpRequest& r, testsupport::Conn& c) {
                                        {
                                            const std::lock_guard lock(log_lock);
                                            QFile hits(folder.filePath("hits.txt"));
                                            if (hits.open(QIODevice::Append))
                                                hits.write((r.path + "\n").c_str());
                                        }
                                        if (r.path.find("/most-played/") != std::string::npos)
                                            c.send(200, chart);
                                        else
                                            c.send(200, R"({"resultCount": 0, "results": []})");
                                    });
    QFile port(folder.filePath("port"));
    if (port.open(QIODevice::WriteOnly)) port.write(QByteArray::number(server.port()));
    port.close();
    while (!QFile::exists(folder.filePath("stop"))) QThread::msleep(50);
    return 0;
}
