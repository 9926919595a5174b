#pragma once

// The real pla90100-web on a loopback port over TLS, its settings file over a test database, and
// a bare HTTPS client that can choose its source address and send any header.

#include "support/engines.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSslSocket;

namespace webtest {

struct HttpReply {
    int status = 0;  // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headersNamed(const QByteArray& name) const;
    // The value the answer sets for cookie `name`, or nothing when it sets none.
    std::optional<QByteArray> cookie(const QByteArray& name) const;
    QString json(const char* key) const;
};

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray path = "/";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress from{QHostAddress::LocalHost};
};

// A settings file and a self-signed certificate for "localhost" and 127.0.0.1 in `folder`.
struct WebSite {
    QString folder;
    QString settingsFile;
    QString certificate;
    QString key;
};

// A new self-signed certificate and key in the site's files.
bool makeCertificate(const WebSite& site);

// Writes the settings over `database` with `webLines` added to [Web]; makes the certificate.
bool makeSite(const testsupport::EngineDatabase& database, const QString& folder,
              const QStringList& webLines, WebSite* site);

// The same over the settings file `configFile` of an end-to-end site (copied, [Web] added).
bool makeSiteFrom(const QString& configFile, const QString& folder, const QStringList& webLines,
                  WebSite* site);

// Replaces `from` by `to` in the site's settings file; false when `from` is not in it.
bool editSettings(const WebSite& site, const QByteArray& from, const QByteArray& to);

// Single-branch mode (ModuFili=true) for the user's branch of the demo's settings, 0001.
inline bool singleBranch(const WebSite& site) {
    return editSettings(site, "ModuFili=false", "ModuFili=true");
}

// Makes an API token `tokenName` for operator `code`; the token's text in `token`. False, with
// the command's words in `output`, when the command fails.
bool addToken(const WebSite& site, const QString& code, const QString& tokenName, QByteArray* token,
              QString* output);

// Adds operator `code` with `password` and makes an API token `tokenName` for it; the token's
// text in `token`. False, with the command's words in `output`, when a command fails.
bool addOperatorWithToken(const WebSite& site, const QString& code, const QByteArray& password,
                          const QString& tokenName, QByteArray* token, QString* output);

// Runs `pla90100-web --config FILE ARGUMENTS` with `input` on standard input; the exit code
// (-1 when it did not end), its output in `output`.
int runCommand(const WebSite& site, const QStringList& arguments, const QByteArray& input,
               QString* output = nullptr);

class WebProcess {
public:
    WebProcess() = default;
    WebProcess(const WebProcess&) = delete;
    WebProcess& operator=(const WebProcess&) = delete;
    ~WebProcess();

    // Starts and waits for the "listening on" line. False when the process ended first.
    bool start(const WebSite& site);
    void stop();
    // Ends it at once (SIGKILL), as a crash or a lost machine would.
    void kill();
    quint16 port() const { return port_; }
    qint64 processId() const { return process_.processId(); }
    QString errors();
    // Until standard error holds `text`; false when the process ends or falls silent first.
    bool waitForErrors(const QString& text);
    // The certificate a new TLS connection is shown; null when none could be made.
    QSslCertificate presentedCertificate() const;

    HttpReply send(const HttpRequest& request) const;
    // Sends the request and returns its connection without reading the answer (a page that
    // goes away while its request is held).
    std::unique_ptr<QSslSocket> sendOnly(const HttpRequest& request) const;
    HttpReply get(const QByteArray& path,
                  const QList<QPair<QByteArray, QByteArray>>& headers = {}) const;

private:
    bool connectTo(QSslSocket& socket, const HttpRequest& request) const;

    QProcess process_;
    QString errors_;
    quint16 port_ = 0;
    QString certificate_;
};

// "Cookie" with the session cookie `value`.
QPair<QByteArray, QByteArray> sessionCookie(const QByteArray& value);

}  // namespace webtest
