// The HTTP client against a real HTTP server on 127.0.0.1 that records every request, and the
// web reporting over it.
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "QtHttpClient.h"
#include "StatsFile.h"
#include "WebReporter.h"

using namespace tovi;
namespace fs = std::filesystem;

namespace {

// A certificate for 127.0.0.1, valid from 2000 to 2999, that the https test trusts.
const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBUDCB9qADAgECAhREhEaBQrLnwBpjUNP7Dm/CTRebNjAKBggqhkjOPQQDAjAU
MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjk5OTEyMzEw
MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABEpYsIZJHqFV1RSDKiu4w7DdiAOBuCaUWpiuhubmxkyqIcEury+qptok
jhKJDEUhu+GVCRiqk4s2ZZD71j6nGd6jJDAiMA8GA1UdEQQIMAaHBH8AAAEwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEA3CCOf3rMtOMYPeX3Bvwi
/U145lFU10hGbh3QKkyaj8cCIQD+snwA9hrdGCPjOFN1Ja/a+30N6VErI71XrBbp
SNy+ug==
-----END CERTIFICATE-----
)";
const char kPrivateKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgOKW6d7zduadxNr3b
MW6r+scVCT5NhAmSHpokNmUuysChRANCAARKWLCGSR6hVdUUgyoruMOw3YgDgbgm
lFqYrobm5sZMqiHBLq8vqqbaJI4SiQxFIbvhlQkYqpOLNmWQ+9Y+pxne
-----END PRIVATE KEY-----
)";

// Just enough HTTP/1.1 to take POSTs and answer them: each request is recorded; the answer
// carries the ToviResponse header when one is set, and can be held back until released, or
// never given at all.
class LocalHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LocalHttpServer(bool tls = false) {
        if (tls) {
            auto* server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
            config.setPrivateKey(QSslKey(QByteArray(kPrivateKey), QSsl::Ec));
            server->setSslConfiguration(config);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::Accept);
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
    }

    QString Url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(qobject_cast<QSslServer*>(m_server) ? "https" : "http")
            .arg(m_server->serverPort())
            .arg(path);
    }
    std::string Address(const QString& path) const { return Url(path).toStdString(); }

    std::optional<QByteArray> toviResponse = QByteArray("OK");
    int status = 200;
    bool hold = false;    // answers wait for Release()
    bool silent = false;  // never answers
    QList<Request> requests;

    void Release() {
        const auto waiting = std::exchange(m_held, {});
        for (const QPointer<QTcpSocket>& socket : waiting) {
            if (socket) Respond(socket);
        }
    }
    int Held() const { return static_cast<int>(m_held.size()); }
    int OpenConnections() const { return m_open; }

private:
    void Accept() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++m_open;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --m_open;
                socket->deleteLater();
            });
        }
    }

    void Read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length) return;
        request.body = buffer.mid(headEnd + 4, length);
        m_buffers.remove(socket);
        requests << request;
        if (silent) return;
        if (hold) {
            m_held << socket;
            return;
        }
        Respond(socket);
    }

    void Respond(QTcpSocket* socket) {
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        if (toviResponse) answer += "ToviResponse: " + *toviResponse + "\r\n";
        answer += "Content-Type: text/html\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
    int m_open = 0;
};

// Collects what a transfer answers.
struct Outcome {
    std::optional<HttpResult> result;
    int calls = 0;
    std::function<void(const HttpResult&)> Callback() {
        return [this](const HttpResult& r) {
            result = r;
            ++calls;
        };
    }
};

class RecordingLog : public LogSink {
public:
    void Log(const std::string& message) override { lines << QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size())); }
    void DebugLog(const std::string&) override {}
    QStringList lines;
};

class NoArchiveView : public SettingsView {
public:
    std::string Text(SettingsText) override { return {}; }
    void SetText(SettingsText, const std::string&) override {}
    bool Checked(SettingsBox) override { return false; }
    void SetChecked(SettingsBox, bool) override {}
    void SetValue(SettingsNumber, int) override {}
};

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A form body's value by name, percent-decoded to its bytes.
QByteArray FormValue(const QByteArray& body, const QByteArray& name) {
    for (const QByteArray& pair : body.split('&')) {
        if (pair.startsWith(name + "=")) return QByteArray::fromPercentEncoding(pair.mid(name.size() + 1));
    }
    return "<missing>";
}

}  // namespace

class QtHttpClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The client takes the system's proxy settings; the loopback server is reached directly.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }

    void postsTheBodyWithItsOneHeaderAndReadsTheAnswerHeader() {
        LocalHttpServer server;
        server.toviResponse = QByteArray("Import\xE9 3");  // a Windows-1252 byte comes back as that byte
        QtHttpClient client;
        Outcome outcome;
        const std::string body = std::string("a=%2B%2F&b=\xE9", 13);
        client.Post(server.Address("/tovistats/update.php"), body, kFormContentType, 5000, outcome.Callback());
        QVERIFY(client.Busy());
        QCOMPARE(outcome.calls, 0);  // never answered from inside Post
        QTRY_COMPARE(outcome.calls, 1);
        QVERIFY(!client.Busy());
        QCOMPARE(outcome.result->outcome, HttpOutcome::Answered);
        QCOMPARE(outcome.result->toviResponse, std::string("Import\xE9 3"));

        QCOMPARE(server.requests.size(), 1);
        const LocalHttpServer::Request& request = server.requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/tovistats/update.php"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.body, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    }

    void anAnswerWithoutTheHeaderOrWithAnErrorStatusIsStillAnAnswer() {
        LocalHttpServer server;
        server.toviResponse.reset();
        QtHttpClient client;
        Outcome outcome;
        client.Post(server.Address("/u"), "x=1", kFormContentType, 5000, outcome.Callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->outcome, HttpOutcome::Answered);
        QVERIFY(outcome.result->toviResponse.empty());

        // Only the header counts, whatever the status.
        server.status = 500;
        server.toviResponse = QByteArray("taken");
        client.Post(server.Address("/u"), "x=1", kFormContentType, 5000, outcome.Callback());
        QTRY_COMPARE(outcome.calls, 2);
        QCOMPARE(outcome.result->outcome, HttpOutcome::Answered);
        QCOMPARE(outcome.result->toviResponse, std::string("taken"));
    }

    void aRefusedConnectionOrABadAddressFailsWithAReason() {
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        QtHttpClient client;
        Outcome outcome;
        const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/u";
        client.Post(refused, "x=1", kFormContentType, 5000, outcome.Callback());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->outcome, HttpOutcome::Failed);
        QVERIFY2(outcome.result->error.find(refused) != std::string::npos, outcome.result->error.c_str());

        for (const std::string& bad : {std::string(), std::string("ftp://127.0.0.1/x"), std::string("not a url")}) {
            Outcome rejected;
            client.Post(bad, "x=1", kFormContentType, 5000, rejected.Callback());
            QCOMPARE(rejected.calls, 0);
            QTRY_COMPARE(rejected.calls, 1);
            QCOMPARE(rejected.result->outcome, HttpOutcome::Failed);
            QVERIFY(!rejected.result->error.empty());
        }
    }

    void aCancelledTransferNeverAnswers() {
        LocalHttpServer server;
        server.hold = true;
        QtHttpClient client;
        Outcome first;
        client.Post(server.Address("/one"), "x=1", kFormContentType, 5000, first.Callback());
        QTRY_COMPARE(server.Held(), 1);
        client.Cancel();
        QVERIFY(!client.Busy());
        QTRY_COMPARE(server.OpenConnections(), 0);  // the connection was given up

        // The client is free for the next transfer, which is answered normally.
        server.hold = false;
        Outcome second;
        client.Post(server.Address("/two"), "x=2", kFormContentType, 5000, second.Callback());
        QTRY_COMPARE(second.calls, 1);
        QCOMPARE(second.result->outcome, HttpOutcome::Answered);
        QTest::qWait(50);
        QCOMPARE(first.calls, 0);
    }

    void httpsWorksAsHttpDoes() {
        if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend on this machine");
        LocalHttpServer server(true);
        server.toviResponse = QByteArray("secure");
        {
            // An unknown certificate is refused, and the reason says so.
            QtHttpClient client;
            Outcome untrusted;
            client.Post(server.Address("/u"), "x=1", kFormContentType, 5000, untrusted.Callback());
            QTRY_COMPARE(untrusted.calls, 1);
            QCOMPARE(untrusted.result->outcome, HttpOutcome::Failed);
            QVERIFY2(untrusted.result->error.find("https://127.0.0.1") != std::string::npos,
                     untrusted.result->error.c_str());
            QCOMPARE(server.requests.size(), 0);
        }

        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(QSslCertificate(QByteArray(kCertificate)));
        QSslConfiguration::setDefaultConfiguration(trusting);
        QtHttpClient client;
        Outcome trusted;
        client.Post(server.Address("/u"), "x=1", kFormContentType, 5000, trusted.Callback());
        QTRY_COMPARE(trusted.calls, 1);
        QSslConfiguration::setDefaultConfiguration(before);
        QVERIFY2(trusted.result->outcome == HttpOutcome::Answered, trusted.result->error.c_str());
        QCOMPARE(trusted.result->toviResponse, std::string("secure"));
        QCOMPARE(server.requests.last().body, QByteArray("x=1"));
    }

    // The web reporting end to end: the service decodes the form and gets the texts back.
    void theStatusReportReachesTheServiceFieldByField() {
        LocalHttpServer server;
        server.toviResponse = QByteArray("Status received");
        QTemporaryDir dir;
        Settings settings{"QX&1", server.Address("/tovistats/update.php"), server.Address("/tovistats/import.php")};
        ServerStatus status;
        status.State = 3;
        status.GameType = 7;
        status.MaxPlayers = 24;
        status.ServerName = "Caf\xE9 Server";
        status.MapName = "Harbour";
        status.CountryCode = "FR";
        status.PlayerCount = 0;
        QtHttpClient client;
        RecordingLog log;
        WebReporter reporter(fs::path(dir.path().toStdString()), settings, status, client, log);
        reporter.SendStatusReport();
        QTRY_COMPARE(log.lines, QStringList{"Status received"});

        const QByteArray body = server.requests.first().body;
        QCOMPARE(FormValue(body, "servercode"), QByteArray("QX&1"));
        QCOMPARE(FormValue(body, "status"), QByteArray("3"));
        QCOMPARE(FormValue(body, "dedicated"), QByteArray("False"));
        QCOMPARE(FormValue(body, "gametype"), QByteArray("CTF"));
        QCOMPARE(FormValue(body, "maxplayers"), QByteArray("24"));
        QCOMPARE(QByteArray::fromBase64(FormValue(body, "servername")), QByteArray("Caf\xE9 Server"));
        QCOMPARE(QByteArray::fromBase64(FormValue(body, "map")), QByteArray("Harbour"));
        QCOMPARE(FormValue(body, "countrycode"), QByteArray("FR"));
        QCOMPARE(FormValue(body, "expansion"), QByteArray(""));
        QCOMPARE(FormValue(body, "servermsg"), QByteArray(""));
        QCOMPARE(FormValue(body, "players"), QByteArray("0"));
        QCOMPARE(FormValue(body, "playernames"), QByteArray(""));
        QCOMPARE(FormValue(body, "playerteams"), QByteArray(""));
        QVERIFY(body.endsWith("&playernames=&playerteams="));
    }

    void uploadsKeepWhatTheServiceHasNotConfirmed() {
        LocalHttpServer server;
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        Settings settings{"QX1", server.Address("/update.php"), server.Address("/import.php")};
        ServerStatus status;
        status.MapName = "First";
        PlayerTable players;
        NoArchiveView view;
        QtHttpClient client;
        RecordingLog log;
        WebReporter reporter(folder, settings, status, client, log);
        StatsFile stats(folder, settings, status, players, view, reporter);

        // Unconfirmed: the file stays.
        server.toviResponse.reset();
        QVERIFY(stats.WriteStats(true, 1, 100));
        QTRY_COMPARE(log.lines, QStringList{"Import timeout"});
        const std::string first = ReadBytes(stats.Path());
        QCOMPARE(QByteArray::fromBase64(FormValue(server.requests.last().body, "data")),
                 QByteArray::fromStdString(first));

        // A slow service, and a match that ends while it thinks: only what was sent goes.
        server.toviResponse = QByteArray("imported");
        server.hold = true;
        status.MapName = "Second";
        QVERIFY(stats.WriteStats(true, 2, 200));
        QTRY_COMPARE(server.Held(), 1);
        status.MapName = "Third";
        QVERIFY(stats.WriteStats(true, 3, 300));
        const std::string sentWhole = ReadBytes(stats.Path());
        server.hold = false;
        server.Release();
        QTRY_COMPARE(log.lines.size(), 3);
        QTRY_VERIFY(!fs::exists(stats.Path()));
        QCOMPARE(server.requests.size(), 3);
        const QByteArray secondUpload = QByteArray::fromBase64(FormValue(server.requests[1].body, "data"));
        const QByteArray thirdUpload = QByteArray::fromBase64(FormValue(server.requests[2].body, "data"));
        QVERIFY(secondUpload.contains("|**QX**|First|") && secondUpload.contains("|**QX**|Second|"));
        QVERIFY(!secondUpload.contains("Third"));
        QVERIFY(thirdUpload.startsWith("ServerInfo QX1|**QX**|Third|"));
        QCOMPARE(secondUpload + thirdUpload, QByteArray::fromStdString(sentWhole));
        QCOMPARE(log.lines, (QStringList{"Import timeout", "imported", "imported"}));
    }

    void aServiceThatNeverAnswersIsLoggedAsTimedOut() {
        LocalHttpServer server;
        server.silent = true;
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        Settings settings{"QX1", server.Address("/update.php"), server.Address("/import.php")};
        ServerStatus status;
        status.State = 3;
        QtHttpClient client;
        RecordingLog log;
        WebReporter reporter(folder, settings, status, client, log);
        reporter.SetTransferTimeoutMs(300);
        QElapsedTimer elapsed;
        elapsed.start();
        reporter.SendStatusReport();
        QTRY_COMPARE_WITH_TIMEOUT(log.lines, QStringList{"Request timeout"}, 10000);
        QVERIFY(elapsed.elapsed() >= 250);  // the transfer ran until its time-out
        QCOMPARE(server.requests.size(), 1);
        std::ofstream(folder / "stats.stats", std::ios::binary) << "ServerInfo x\r\n";
        reporter.UploadStats();
        QTRY_COMPARE_WITH_TIMEOUT(log.lines, (QStringList{"Request timeout", "Import timeout"}), 10000);
        QCOMPARE(ReadBytes(folder / "stats.stats"), std::string("ServerInfo x\r\n"));
    }
};

QTEST_GUILESS_MAIN(QtHttpClientTest)
#include "QtHttpClientTest.moc"
