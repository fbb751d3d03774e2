/*
 * Serves a handler's answers to HTTP requests from the test's own event loop. Each connection
 * gathers bytes in its own buffer until a head and its body are complete; the request is then
 * recorded and passed to the handler, and the bytes it returns are written at once or in timed
 * pieces before the connection is closed. As no other thread is involved, the test must keep its
 * event loop turning for requests to be answered.
 */
#include "support/LoopbackServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace testing_support {

QByteArray LoopbackServer::Request::header(const QByteArray& name) const {
    // The first match wins when a name is repeated; a missing header gives a null array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QList<QByteArray> LoopbackServer::Request::headerNames() const {
    QList<QByteArray> names;
    for (const auto& header : headers) {
        names << header.first;
    }
    return names;
}

LoopbackServer::LoopbackServer(Handler handler)
    : handler_(std::move(handler)) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            serve(socket);
        }
    });
}

QUrl LoopbackServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void LoopbackServer::serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            request.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
        }
        contentLength = request.header("Content-Length").toLongLong();
        // The 4 is the length of the blank-line marker: with headerEnd at 50 and a Content-Length
        // of 10, 64 bytes are needed. Without a Content-Length header the length is 0 and the
        // request ends with its head.
        if (buffer->size() < headerEnd + 4 + contentLength) {
            return; // the body is still arriving
        }
        request.body = buffer->mid(headerEnd + 4, contentLength);
        buffer->clear();
        requests_.push_back(request);
        const QByteArray answer = handler_(request);
        // Null, not merely empty: an empty answer that is not null closes the connection without
        // sending a byte.
        if (answer.isNull()) {
            return; // silence: the connection stays open until the client gives up
        }
        if (paceBytes_ <= 0) {
            socket->write(answer);
            socket->disconnectFromHost();
            return;
        }
        auto rest = std::make_shared<QByteArray>(answer);
        // The socket owns the timer, so a client that leaves early ends the pacing. A 10-byte
        // answer at 4 bytes a piece goes out as 4, 4 and 2, the first after one interval, and the
        // close follows the last piece.
        auto* pace = new QTimer(socket);
        connect(pace, &QTimer::timeout, socket, [this, socket, rest, pace] {
            socket->write(rest->left(paceBytes_));
            rest->remove(0, std::min<qsizetype>(paceBytes_, rest->size()));
            if (rest->isEmpty()) {
                pace->stop();
                socket->disconnectFromHost();
            }
        });
        pace->start(paceMs_);
    });
}

QByteArray LoopbackServer::answer(int status, const QByteArray& reason, const QByteArray& body,
                                  const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

} // namespace testing_support
