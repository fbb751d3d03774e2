#include "core/net/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::LoopbackServer;
using testing_support::runTask;

namespace {

// Tests of one request each need no cancel handle: one client serves them all.
const net::HttpClient http;

QByteArray jsonAnswer(int status, const QByteArray& reason, const QByteArray& body,
                      const QByteArray& type = "application/json") {
    return LoopbackServer::answer(status, reason, body, {{"Content-Type", type}});
}

} // namespace

TEST(HttpClient, SendsHeadersInTheGivenOrderAndTheBodyAsIs) {
    LoopbackServer server([](const auto&) { return jsonAnswer(200, "OK", "{}"); });
    const QByteArray body = R"({"b":1,"a":"ü"})";
    runTask(http.post(server.url(QStringLiteral("/rpc")),
                      {{"User-Agent", "agent/1"},
                       {"Content-Type", "application/json;charset=UTF-8"},
                       {"x-tx-correlation-key", "key"},
                       {"x-tx-method", "m"}},
                      body));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/rpc");
    EXPECT_EQ(request.body, body);
    QList<QByteArray> ours;
    for (const QByteArray& name : request.headerNames()) {
        if (name == "User-Agent" || name == "Content-Type" || name.startsWith("x-tx-")) {
            ours << name;
        }
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"User-Agent", "Content-Type", "x-tx-correlation-key", "x-tx-method"}));
    EXPECT_EQ(request.header("User-Agent"), "agent/1");
}

TEST(HttpClient, DecodesJsonMediaTypesAndDeliversOthersAsText) {
    struct Case {
        QByteArray type;
        bool json;
    };
    const Case cases[] = {
        {"application/json", true}, {"application/json; charset=utf-8", true},
        {"text/json", true},        {"application/vnd.api+json", true},
        {"text/plain", false},      {"text/html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        LoopbackServer server(
            [&](const auto&) { return jsonAnswer(201, "Created", R"({"z":1,"a":2})", c.type); });
        const net::HttpResponse response = runTask(http.get(server.url()));
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.reasonPhrase, QStringLiteral("Created"));
        EXPECT_EQ(response.isJson, c.json);
        if (c.json) {
            EXPECT_EQ(response.body.dump(), R"({"z":1,"a":2})"); // member order kept
        } else {
            EXPECT_EQ(response.body, Json(R"({"z":1,"a":2})"));
        }
    }
}

TEST(HttpClient, RaisesStatusesOutsideTwoHundredsWithStatusReasonAndBody) {
    LoopbackServer server([](const auto&) { return jsonAnswer(409, "Conflict", R"({"errors":[1]})"); });
    try {
        runTask(http.put(server.url(), {}, "x"));
        FAIL() << "no error";
    } catch (const net::HttpBadResponseError& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.reasonPhrase(), QStringLiteral("Conflict"));
        EXPECT_EQ(e.body().dump(), R"({"errors":[1]})");
        EXPECT_EQ(e.text(), QStringLiteral(R"(HttpException: 409 Conflict, body: {"errors":[1]})"));
    }
}

TEST(HttpClient, RaisesConnectionErrorsWhenThereIsNoAnswer) {
    // A port that was just free: nothing listens there.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    EXPECT_THROW(runTask(http.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))),
                 net::HttpConnectionError);

    // An answer cut off in the middle of its body is no answer either.
    LoopbackServer server(
        [](const auto&) { return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"); });
    EXPECT_THROW(runTask(http.get(server.url())), net::HttpConnectionError);
}

TEST(HttpClient, HttpsOnlyRefusesPlainAddressesExceptLoopback) {
    net::HttpRequest request;
    request.url = QUrl(QStringLiteral("http://updates.example.com/x"));
    request.httpsOnly = true;
    EXPECT_THROW(runTask(http.send(request)), net::HttpRequestError);

    // A loopback server may answer over http, but its redirect to a plain remote address is refused.
    LoopbackServer server([](const auto&) {
        return LoopbackServer::answer(302, "Found", "",
                                      {{"Location", "http://updates.example.com/installer.exe"}});
    });
    request.url = server.url(QStringLiteral("/redirect"));
    try {
        runTask(http.send(request));
        FAIL() << "no error";
    } catch (const net::HttpRequestError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("http://updates.example.com/installer.exe")))
            << e.what();
    }
}

TEST(HttpClient, DownloadsIntoANewFileWithProgress) {
    const QByteArray payload(3 * 1024 * 1024, 'p');
    LoopbackServer server([&](const auto&) {
        return LoopbackServer::answer(200, "OK", payload, {{"Content-Type", "application/octet-stream"}});
    });
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.ipa"));
    std::vector<std::pair<qint64, qint64>> reports;
    net::DownloadRequest request;
    request.url = server.url(QStringLiteral("/a.ipa"));
    request.targetPath = target;
    request.onProgress = [&](qint64 received, qint64 total) { reports.emplace_back(received, total); };
    EXPECT_EQ(runTask(http.download(request)), payload.size());
    EXPECT_EQ(testing_support::readFile(target), payload);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(qint64(payload.size()), qint64(payload.size())));

    // The target must be new: an existing file is never overwritten.
    EXPECT_THROW(runTask(http.download(request)), FileSystemError);
    EXPECT_EQ(testing_support::readFile(target), payload);
}

TEST(HttpClient, FailedOrCancelledDownloadsLeaveNoFileBehind) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("b.ipa"));

    LoopbackServer missing(
        [](const auto&) { return LoopbackServer::answer(404, "Not Found", "no such file"); });
    net::DownloadRequest request;
    request.url = missing.url(QStringLiteral("/b.ipa"));
    request.targetPath = target;
    try {
        runTask(http.download(request));
        ADD_FAILURE() << "no error";
    } catch (const net::HttpBadResponseError& e) {
        EXPECT_EQ(e.status(), 404);
    }
    EXPECT_FALSE(QFile::exists(target));

    const QByteArray payload(8 * 1024 * 1024, 'q');
    LoopbackServer big([&](const auto&) { return LoopbackServer::answer(200, "OK", payload); });
    net::CancelHandle cancel;
    const net::HttpClient cancellable(&cancel);
    request.url = big.url(QStringLiteral("/b.ipa"));
    request.onProgress = [&](qint64, qint64) { cancel.cancel(QStringLiteral("user")); };
    try {
        runTask(cancellable.download(request));
        ADD_FAILURE() << "no error";
    } catch (const net::CancelledError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Cancelled: user"));
    }
    EXPECT_FALSE(QFile::exists(target));
}
