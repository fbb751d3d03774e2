#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace testing_support {

// A tiny HTTP/1.1 server on 127.0.0.1 for client tests that need the raw bytes of a request (header
// order, exact bodies) or answers no well-behaved server gives (a connection closed mid-body). It
// runs on the test's own event loop; each answer closes the connection.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        std::vector<std::pair<QByteArray, QByteArray>> headers; // in the order received
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
        QList<QByteArray> headerNames() const;
    };
    // Returns the raw answer bytes; the connection is closed after they are written. A null
    // QByteArray answers nothing and keeps the connection open: a peer that has stopped answering.
    using Handler = std::function<QByteArray(const Request&)>;

    explicit LoopbackServer(Handler handler);
    QUrl url(const QString& path = QStringLiteral("/")) const;
    quint16 port() const { return server_.serverPort(); }
    const std::vector<Request>& requests() const { return requests_; }
    // Writes answers `bytes` at a time, one piece every `milliseconds`: a slow but steady peer.
    void setPacing(int bytes, int milliseconds) {
        paceBytes_ = bytes;
        paceMs_ = milliseconds;
    }

    // A complete answer with the given status line, headers and body (Content-Length added).
    static QByteArray answer(int status, const QByteArray& reason, const QByteArray& body,
                             const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    Handler handler_;
    std::vector<Request> requests_;
    int paceBytes_ = 0;
    int paceMs_ = 0;
};

} // namespace testing_support
