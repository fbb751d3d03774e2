/*
 * Exercises the HTTP client against small servers on the loopback address, whose callbacks supply
 * the raw bytes of each answer. runTask() drives a request to its end and hands back the response
 * or throws its error, so a test reads as a plain call. Most tests share one client; those on
 * cancelling and time limits build their own, as both are set in the constructor. Covered are what
 * goes out, how answers are decoded, which error each failure becomes, and that a failed download
 * leaves no file. The last tests need no server: they check pure functions on addresses and proxy
 * exceptions.
 */
#include "core/net/HttpClient.h"
#include "core/net/Proxy.h"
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

// The type can be replaced, so the same body can be sent under a label that is not JSON.
QByteArray jsonAnswer(int status, const QByteArray& reason, const QByteArray& body,
                      const QByteArray& type = "application/json") {
    return LoopbackServer::answer(status, reason, body, {{"Content-Type", type}});
}

} // namespace

TEST(HttpClient, SendsHeadersInTheGivenOrderAndTheBodyAsIs) {
    LoopbackServer server([](const auto&) { return jsonAnswer(200, "OK", "{}"); });
    // "b" stands before "a" and a letter lies outside ASCII, so a client that parsed and rewrote
    // the JSON with sorted keys or escapes would change the bytes.
    const QByteArray body = R"({"b":1,"a":"ü"})";
    runTask(http.post(server.url(QStringLiteral("/rpc")),
                      {{"User-Agent", "agent/1"},
                       {"Content-Type", "application/json;charset=UTF-8"},
                       {"x-tx-correlation-key", "key"},
                       {"x-tx-method", "m"}},
                      body));
    // Guards front() below, which is undefined on an empty list.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/rpc");
    EXPECT_EQ(request.body, body);
    QList<QByteArray> ours;
    for (const QByteArray& name : request.headerNames()) {
        // The HTTP library adds headers of its own, such as Host, so only the ones given here are
        // picked out before the order is compared.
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
    // The body is the same in every row, so the media type alone decides. Parameters after ";"
    // must not matter, and a "+json" suffix counts as JSON.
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
            // A Json made from a text is a string value. The body must be that string, not the
            // object that the text would parse to.
            EXPECT_EQ(response.body, Json(R"({"z":1,"a":2})"));
        }
    }
}

// A status outside 2xx does not come back as a response. It is thrown, and the error has to carry
// everything the caller would have read from one.
TEST(HttpClient, RaisesStatusesOutsideTwoHundredsWithStatusReasonAndBody) {
    LoopbackServer server([](const auto&) { return jsonAnswer(409, "Conflict", R"({"errors":[1]})"); });
    try {
        runTask(http.put(server.url(), {}, "x"));
        FAIL() << "no error";
    } catch (const net::HttpBadResponseError& e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_EQ(e.reasonPhrase(), QStringLiteral("Conflict"));
        EXPECT_EQ(e.body().dump(), R"({"errors":[1]})");
        // The decoded body is written into the message in compact form, directly after the status
        // and reason.
        EXPECT_EQ(e.text(), QStringLiteral(R"(HttpException: 409 Conflict, body: {"errors":[1]})"));
    }
}

TEST(HttpClient, RaisesConnectionErrorsWhenThereIsNoAnswer) {
    // A port that was just free: nothing listens there.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system choose a free port. The listener closes at the end of this block,
        // and the request below must find the port unused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    EXPECT_THROW(runTask(http.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))),
                 net::HttpConnectionError);

    // An answer cut off in the middle of its body is no answer either.
    LoopbackServer server(
        [](const auto&) { return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"); });
    // Only 11 of the 100 announced bytes arrive, so the status 200 in the header must not make
    // this a success.
    EXPECT_THROW(runTask(http.get(server.url())), net::HttpConnectionError);
}

TEST(HttpClient, HttpsOnlyRefusesPlainAddressesExceptLoopback) {
    net::HttpRequest request;
    request.url = QUrl(QStringLiteral("http://updates.example.com/x"));
    request.httpsOnly = true;
    // Refused for its scheme and host: the address is plain http and not loopback.
    EXPECT_THROW(runTask(http.send(request)), net::HttpRequestError);

    // A loopback server may answer over http, but its redirect to a plain remote address is refused.
    LoopbackServer server([](const auto&) {
        return LoopbackServer::answer(302, "Found", "",
                                      {{"Location", "http://updates.example.com/installer.exe"}});
    });
    // The request is reused with httpsOnly still set. Its first address is allowed as loopback, so
    // the error can only come from checking the redirect target as well.
    request.url = server.url(QStringLiteral("/redirect"));
    try {
        runTask(http.send(request));
        FAIL() << "no error";
    } catch (const net::HttpRequestError& e) {
        // The message names the address that was refused, not the one first asked for.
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
    // The callback writes to reports by reference, so that list has to outlive the download.
    request.onProgress = [&](qint64 received, qint64 total) { reports.emplace_back(received, total); };
    EXPECT_EQ(runTask(http.download(request)), payload.size());
    EXPECT_EQ(testing_support::readFile(target), payload);
    ASSERT_FALSE(reports.empty());
    // The last report must be the complete one, with received equal to total, so that a progress
    // display ends at 100 %.
    EXPECT_EQ(reports.back(), std::make_pair(qint64(payload.size()), qint64(payload.size())));

    // The target must be new: an existing file is never overwritten.
    EXPECT_THROW(runTask(http.download(request)), FileSystemError);
    // The refused second download must not have truncated the file before it failed.
    EXPECT_EQ(testing_support::readFile(target), payload);
}

TEST(HttpClient, FailedOrCancelledDownloadsLeaveNoFileBehind) {
    QTemporaryDir dir;
    // Both halves use this path. A file left behind by the first would make the second fail
    // because the target exists, instead of by cancelling.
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
    // The client is given the address of the handle, so the handle is declared first and is
    // destroyed last.
    const net::HttpClient cancellable(&cancel);
    request.url = big.url(QStringLiteral("/b.ipa"));
    // Cancels from within the first progress report. The 8 MiB body is there so that the transfer
    // is still under way at that moment.
    request.onProgress = [&](qint64, qint64) { cancel.cancel(QStringLiteral("user")); };
    try {
        runTask(cancellable.download(request));
        ADD_FAILURE() << "no error";
    } catch (const net::CancelledError& e) {
        // The reason given to cancel() comes back in the error text.
        EXPECT_EQ(e.text(), QStringLiteral("Cancelled: user"));
    }
    EXPECT_FALSE(QFile::exists(target));
}

// What a hostile or broken server can send, and what each becomes: a bounded error, never a crash, a
// hang or an answer held whole in memory.
TEST(HttpClient, HostileAnswersEndInBoundedErrors) {
    // 200,000 bytes nested 100,000 levels deep: a parser that calls itself for each level could
    // use up the stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // A little over 6 MiB and well-formed JSON, so nothing but its size can be the reason to
    // refuse it.
    const QByteArray huge = "{\"data\":\"" + QByteArray(6 * 1024 * 1024, 'x') + "\"}";
    struct Case {
        const char* name;
        QByteArray answer;
        // Empty when a response is expected instead of an error.
        QString expected; // start of the error text
    };
    const Case cases[] = {
        {"deep JSON error body", jsonAnswer(500, "Internal Server Error", deep),
         QStringLiteral("HttpException: 500 Internal Server Error, body: [[[[")},
        {"deep JSON success body", jsonAnswer(200, "OK", deep), QString()},
        {"answer over the size limit", jsonAnswer(200, "OK", huge),
         QStringLiteral("The answer from http://127.0.0.1:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const auto&) { return c.answer; });
        try {
            // The query holds a made-up secret, so that the checks below can tell whether an error
            // text repeats the address in full.
            const net::HttpResponse response =
                runTask(http.get(server.url(QStringLiteral("/x?token=s3cret"))));
            EXPECT_TRUE(c.expected.isEmpty()) << "no error";
            // Too deep to decode: delivered as its text, like any answer that is not JSON.
            EXPECT_FALSE(response.isJson);
            // Compared with the size of deep because that is the only answer in the table that may
            // get this far.
            EXPECT_EQ(response.rawBody.size(), deep.size());
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().startsWith(c.expected)) << e.what();
            // A bound on the whole message: the 200,000-byte error body must be shortened before
            // it is quoted.
            EXPECT_LT(e.text().size(), 2200);
            EXPECT_FALSE(e.text().contains(QStringLiteral("s3cret"))) << e.what();
        }
    }
}

TEST(HttpClient, AStalledRequestTimesOutAndASlowOneDoesNot) {
    using namespace std::chrono_literals;
    // No cancel handle, and a limit of 300 ms in place of the default, so that the test need not
    // wait long.
    const net::HttpClient impatient(nullptr, 300ms);

    LoopbackServer silent([](const auto&) { return QByteArray(); });
    // The server sends no bytes at all, and this must end as a timeout, not as a connection error.
    EXPECT_THROW(runTask(impatient.get(silent.url())), net::HttpTimeoutError);
    try {
        runTask(impatient.put(silent.url(), {}, "range"));
        ADD_FAILURE() << "no error";
    } catch (const net::HttpTimeoutError& e) {
        // The limit is shown in seconds, so 300 ms reads as 0.3 s.
        EXPECT_EQ(e.text(), QStringLiteral("Timed out: no data moved for 0.3 s"));
    }
    QTemporaryDir dir;
    net::DownloadRequest request;
    request.url = silent.url(QStringLiteral("/c.ipa"));
    request.targetPath = dir.filePath(QStringLiteral("c.ipa"));
    EXPECT_THROW(runTask(impatient.download(request)), net::HttpTimeoutError);
    // A download that ran out of time must leave no file, just like a failed or cancelled one.
    EXPECT_FALSE(QFile::exists(request.targetPath));

    // 4 KiB in 100-byte pieces every 20 ms: almost a second in all, but never 300 ms without a byte.
    const QByteArray payload(4096, 's');
    LoopbackServer slow([&](const auto&) { return LoopbackServer::answer(200, "OK", payload); });
    // 4096 bytes make 41 pieces, about 820 ms at 20 ms each. That is more than twice the limit, so
    // a limit on the whole request would fail here; the clock has to start again whenever data
    // moves.
    slow.setPacing(100, 20);
    EXPECT_EQ(runTask(impatient.get(slow.url())).rawBody, payload);
    request.url = slow.url(QStringLiteral("/d.ipa"));
    request.targetPath = dir.filePath(QStringLiteral("d.ipa"));
    EXPECT_EQ(runTask(impatient.download(request)), payload.size());
}

TEST(HttpClient, ALargeErrorPageOfADownloadIsDrainedNotWaitedFor) {
    // Larger than the download's 1 MiB read buffer: left unread, it would stop the reply for ever.
    const QByteArray page(3 * 1024 * 1024, 'e');
    LoopbackServer server([&](const auto&) { return LoopbackServer::answer(404, "Not Found", page); });
    QTemporaryDir dir;
    net::DownloadRequest request;
    request.url = server.url(QStringLiteral("/missing.ipa"));
    request.targetPath = dir.filePath(QStringLiteral("missing.ipa"));
    try {
        runTask(http.download(request));
        ADD_FAILURE() << "no error";
    } catch (const net::HttpBadResponseError& e) {
        EXPECT_EQ(e.status(), 404);
        // The 3 MiB page is read to its end but not quoted in full in the error.
        EXPECT_LT(e.text().size(), 2200);
    }
    EXPECT_FALSE(QFile::exists(request.targetPath));
}

TEST(HttpClient, RequestsWithCredentialsDoNotFollowRedirectsToAnotherOrigin) {
    // Declared before the server that redirects to it, whose callback holds a reference to it.
    // Both are on the loopback address, so the port alone makes this another origin.
    LoopbackServer elsewhere([](const auto&) { return jsonAnswer(200, "OK", "{}"); });
    LoopbackServer server([&](const auto&) {
        return LoopbackServer::answer(307, "Temporary Redirect", "",
                                      {{"Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()}});
    });
    // A GET: Qt never replays a request body it cannot rewind, so POSTs are not redirected anyway.
    net::HttpRequest request{
        "GET", server.url(QStringLiteral("/v1/apps")), {{"Cookie", "token=secret"}}, {}, true, true};
    try {
        runTask(http.send(request));
        ADD_FAILURE() << "no error";
    } catch (const net::HttpRequestError& e) {
        // The full target, port included, must be named, which shows that the redirect was
        // examined and not merely lost.
        EXPECT_TRUE(e.text().contains(
            QStringLiteral("refusing a redirect to http://127.0.0.1:%1/steal").arg(elsewhere.port())))
            << e.what();
    }
    // The error alone would not prove it: the cookie must not have been sent, so the other server
    // may not have seen any request.
    EXPECT_TRUE(elsewhere.requests().empty());

    // Without credentials the same redirect is followed.
    EXPECT_EQ(runTask(http.get(server.url(QStringLiteral("/page")))).status, 200);
    // Shows that the redirect itself works, so the refusal above is due to the credentials.
    EXPECT_EQ(elsewhere.requests().size(), 1u);
}

TEST(HttpClient, AddressesInLogsLoseUserInfoAndQuery) {
    // User name, password, query and fragment all go; scheme, host and path stay, enough to
    // recognise the address.
    EXPECT_EQ(net::addressForLog(QUrl(QStringLiteral("https://me:pw@host.example/a/b.ipa?sig=1&exp=2#x"))),
              QStringLiteral("https://host.example/a/b.ipa"));
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://contentdelivery.itunes.apple.com", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.9.0.1", true},
        {"http://[::1]:9", true},
        {"http://localhost:1", true},
        {"http://contentdelivery.itunes.apple.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::isSecureOrLoopback(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
}

// no_proxy as curl and Python read it: names by labels, addresses and CIDR blocks by value, ports,
// brackets and "*".
TEST(NoProxy, NamesByLabelAddressesByValue) {
    struct Case {
        const char* target;
        const char* noProxy;
        bool bypassed;
    };
    const Case cases[] = {
        {"https://api.example.com/x", "example.com", true},
        {"https://api.example.com/x", ".example.com", true},
        {"https://api.example.com/x", "*.example.com", true},
        {"https://example.com/x", ".example.com", true},
        {"https://badexample.com/x", "example.com", false},
        {"https://example.com.evil.net/x", "example.com", false},
        {"https://anything.test/x", "*", true},
        {"https://anything.test/x", "", false},
        {"http://127.0.0.1:8080/x", "127.0.0.1", true},
        {"http://127.0.0.1:8080/x", ".0.0.1", false},
        {"http://127.0.0.1:8080/x", "0.0.1", false},
        {"http://127.0.0.1:8080/x", "127.0.0.0/8", true},
        {"http://10.1.2.3/x", "10.0.0.0/8", true},
        {"http://11.1.2.3/x", "10.0.0.0/8", false},
        {"http://[::1]:8080/x", "[::1]:8080", true},
        {"http://[::1]:8080/x", "[::1]:9090", false},
        {"http://[::1]:8080/x", "::1", true},
        {"http://[::1]:8080/x", "[::1]", true},
        {"http://[fd00::5]/x", "fd00::/8", true},
        {"http://[::1]/x", "127.0.0.1", false},
        {"https://example.com/x", "example.com:443", true},
        {"https://example.com/x", "example.com:8443", false},
        {"https://example.com:8443/x", "example.com:8443", true},
        {"http://localhost:5000/x", " foo.test , LOCALHOST ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " with no_proxy=" + c.noProxy);
        // An empty setting becomes an empty list and bypasses nothing. The split keeps blanks and
        // case, so " LOCALHOST " reaches bypassesProxy() as it is, and trimming and ignoring case
        // are its task.
        const QStringList noProxy =
            QString::fromLatin1(c.noProxy).split(QLatin1Char(','), Qt::SkipEmptyParts);
        EXPECT_EQ(net::bypassesProxy(QUrl(QString::fromLatin1(c.target)), noProxy), c.bypassed);
    }
}
