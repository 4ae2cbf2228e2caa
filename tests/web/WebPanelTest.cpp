// The web panel over real HTTP and WebSocket connections on 127.0.0.1, with real accounts in a
// temporary record and a fake program behind it; sessions and login brakes run on a clock the
// tests move.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <map>
#include <optional>

#include "FakePanelBackend.h"
#include "SqliteAccountStore.h"
#include "SqliteHistoryStore.h"
#include "WebPanel.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

// Runs the event loop until `done` holds; a stuck exchange fails the test instead of hanging it.
template <typename Done>
bool Spin(Done done) {
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct Reply {
    int Status = 0;                              // 0: the connection was cut before an answer
    std::map<std::string, std::string> Headers;  // names in lower case
    QByteArray Body;
    QJsonObject Json() const { return QJsonDocument::fromJson(Body).object(); }
    std::string Header(const std::string& name) const {
        auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

Reply Exchange(quint16 port, const QByteArray& request) {
    // Before the socket: closing it on the way out still signals the handlers that set them.
    QByteArray data;
    bool closed = false;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { data += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(Spin([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }));
    socket.write(request);
    Reply reply;
    auto complete = [&] {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QList<QByteArray> lines = data.left(end).split('\n');
        reply.Status = lines[0].split(' ').value(1).toInt();
        reply.Headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                reply.Headers[lines[i].left(colon).toLower().toStdString()] =
                    lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const qsizetype length = QByteArray::fromStdString(reply.Header("content-length")).toLongLong();
        if (data.size() - end - 4 < length) return false;
        reply.Body = data.mid(end + 4, length);
        return true;
    };
    EXPECT_TRUE(Spin([&] { return complete() || closed; }));
    if (!complete()) reply.Status = 0;
    return reply;
}

struct Login {
    std::string Cookie, Csrf;
};

struct LiveClient {
    QStringList Messages;
    bool Closed = false;
    QWebSocket Socket;  // last, as in Exchange
    LiveClient(const QString& origin, const std::string& cookie, quint16 port) : Socket(origin) {
        QObject::connect(&Socket, &QWebSocket::textMessageReceived,
                         [this](const QString& m) { Messages << m; });
        QObject::connect(&Socket, &QWebSocket::disconnected, [this] { Closed = true; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/live").arg(port)));
        if (!cookie.empty())
            request.setRawHeader("Cookie", "tovi_session=" + QByteArray::fromStdString(cookie));
        Socket.open(request);
    }
};

// One connection kept open across requests: what it received, and whether the panel closed it.
struct Connection {
    QByteArray Data;
    bool Closed = false;
    QTcpSocket Socket;  // last, as in Exchange
    explicit Connection(quint16 port) {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] { Data += Socket.readAll(); });
        QObject::connect(&Socket, &QTcpSocket::disconnected, [this] { Closed = true; });
        QObject::connect(&Socket, &QTcpSocket::errorOccurred, [this] { Closed = true; });
        Socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(Spin([&] { return Socket.state() == QAbstractSocket::ConnectedState || Closed; }));
    }
    // Sends `request` and waits for the panel to close the connection; what came back.
    QByteArray UntilClosed(const QByteArray& request) {
        Socket.write(request);
        EXPECT_TRUE(Spin([&] { return Closed; }));
        return Data;
    }
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string db = m_dir.filePath(QStringLiteral("tovistats.db")).toStdString();
        ASSERT_TRUE(SqliteHistoryStore::Open(db, {}).Store);
        auto opened = SqliteAccountStore::Open(db);
        ASSERT_TRUE(opened.Store) << opened.Error;
        m_accounts = std::move(opened.Store);
        std::string error;
        for (auto [name, role] :
             {std::pair{"alice", Role::Admin}, {"mia", Role::Moderator}, {"vic", Role::Viewer}})
            ASSERT_TRUE(m_accounts->AddAccount(name, role, std::string(name) + " password", 0, error))
                << error;
        WebPanelSettings settings;
        settings.Port = 0;
        settings.Hosts = {"127.0.0.1", "localhost"};
        settings.ModeratorBanMinutes = 120;  // the fake backend bounds a moderator's bans the same
        settings.RequestTimeoutMs = 1500;
        m_panel = std::make_unique<WebPanel>(backend, *m_accounts, settings, [this] { return now; });
        ASSERT_TRUE(m_panel->Start(error)) << error;
        port = m_panel->Port();
        origin = "http://127.0.0.1:" + QByteArray::number(port);
    }

    // A request as the panel's own page sends it.
    QByteArray Request(const QByteArray& method, const QByteArray& path, const Login* login = nullptr,
                       const QByteArray& body = {},
                       std::vector<std::pair<QByteArray, QByteArray>> extra = {}) {
        QByteArray r =
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
        bool hasOrigin = false;
        for (const auto& [k, v] : extra) hasOrigin = hasOrigin || k == "Origin" || k == "Referer";
        if (method != "GET" && !hasOrigin) r += "Origin: " + origin + "\r\n";
        if (login) {
            r += "Cookie: tovi_session=" + QByteArray::fromStdString(login->Cookie) + "\r\n";
            if (method != "GET") r += "X-CSRF-Token: " + QByteArray::fromStdString(login->Csrf) + "\r\n";
        }
        for (const auto& [k, v] : extra) r += k + ": " + v + "\r\n";
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return r;
    }
    Reply Call(const QByteArray& method, const QByteArray& path, const Login* login = nullptr,
               const QByteArray& body = {}, std::vector<std::pair<QByteArray, QByteArray>> extra = {}) {
        return Exchange(port, Request(method, path, login, body, std::move(extra)));
    }
    Reply TryLogin(const std::string& name, const std::string& password) {
        const QJsonObject body{{"name", QString::fromStdString(name)},
                               {"password", QString::fromStdString(password)}};
        return Call("POST", "/api/v1/login", nullptr, QJsonDocument(body).toJson());
    }
    std::optional<Login> LogIn(const std::string& name) {
        const Reply r = TryLogin(name, name + " password");
        if (r.Status != 200) return std::nullopt;
        const std::string cookie = r.Header("set-cookie");
        const size_t start = cookie.find('=') + 1;
        return Login{cookie.substr(start, cookie.find(';') - start),
                     r.Json().value("csrf").toString().toStdString()};
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SqliteAccountStore> m_accounts;
    FakePanelBackend backend;
    int64_t now = 1'700'000'000'000;
    std::unique_ptr<WebPanel> m_panel;
    quint16 port = 0;
    QByteArray origin;
};

}  // namespace

// Every endpoint of the table against no login and each role: unauthenticated calls are refused,
// each role reaches exactly the endpoints at or below it, and a refused action never reaches
// the program. Tokens for scripts carry their account's role, without cookie or CSRF token.
TEST_F(PanelTest, EveryEndpointAnswersEachRoleExactlyItsOwn) {
    const std::map<std::string, QByteArray> bodies = {
        {"/api/v1/players/talk", R"({"slot":3,"name":"Bob","text":"hi"})"},
        {"/api/v1/players/warn", R"({"slot":3,"name":"Bob","text":"no tk"})"},
        {"/api/v1/players/punt", R"({"slot":3,"name":"Bob","reason":"tk"})"},
        {"/api/v1/chat", R"({"text":"hello"})"},
        {"/api/v1/bans", R"({"name":"Bob","reason":"tk","minutes":60})"},
        {"/api/v1/bans/lift", R"({"id":1,"reason":"appeal"})"},
        {"/api/v1/console", R"({"command":"status"})"},
        {"/api/v1/match/time", R"({"change":"more"})"},
        {"/api/v1/match/reset", R"({"confirm":true})"},
        {"/api/v1/automessages", R"({"enabled":true,"intervalMinutes":5,"lines":["a","b"]})"},
        {"/api/v1/bans/edit", R"({"id":1,"reason":"appeal","minutes":60})"},
        {"/api/v1/bans/import", R"({"csv":"name\r\nBob\r\n"})"},
        {"/api/v1/settings", R"({"other":{"scoringTimeOn":true,"scoringSeconds":30,"displayNextMap":false,)"
                             R"("keepArchive":true,"minPlayers":2,"historyDays":90}})"},
    };
    std::map<Role, Login> logins;
    for (auto [name, role] :
         {std::pair{"alice", Role::Admin}, {"mia", Role::Moderator}, {"vic", Role::Viewer}}) {
        auto login = LogIn(name);
        ASSERT_TRUE(login) << name;
        logins[role] = *login;
    }
    int checked = 0;
    for (const WebPanel::Endpoint& e : m_panel->Endpoints()) {
        const std::string path = e.Path;
        if (e.Public || path == "/api/v1/logout") continue;  // the login and logout have their own test
        const auto body =
            bodies.count(path) ? bodies.at(path) : QByteArray(std::string(e.Method) == "GET" ? "" : "{}");
        EXPECT_EQ(Call(e.Method, e.Path, nullptr, body).Status, 401) << path;
        for (auto& [role, login] : logins) {
            const size_t before = backend.actions.size();
            const Reply r = Call(e.Method, e.Path, &login, body);
            if (role >= e.MinRole) {
                EXPECT_EQ(r.Status, 200)
                    << e.Method << " " << path << " as " << RoleText(role) << ": " << r.Body.toStdString();
                if (std::string(e.Method) != "GET") {
                    EXPECT_EQ(backend.actions.size(), before + 1) << path;
                }
            } else {
                EXPECT_EQ(r.Status, 403) << e.Method << " " << path << " as " << RoleText(role);
                EXPECT_EQ(backend.actions.size(), before) << path;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 3 * 24);
    // The API's description names every endpoint of the table, with its method.
    QFile openapi(QStringLiteral(TOVI_OPENAPI_PATH));
    ASSERT_TRUE(openapi.open(QIODevice::ReadOnly));
    const QByteArray yaml = openapi.readAll();
    for (const WebPanel::Endpoint& e : m_panel->Endpoints()) {
        const QByteArray key = "\n  " + QByteArray(e.Path).mid(7) + ":\n";
        const qsizetype at = yaml.indexOf(key);
        ASSERT_GE(at, 0) << e.Path;
        const qsizetype next = yaml.indexOf("\n  /", at + 1);
        EXPECT_GE(yaml.mid(at, next - at).indexOf("    " + QByteArray(e.Method).toLower() + ":"), 0)
            << e.Method << " " << e.Path;
    }
    // The program learns who acted.
    EXPECT_EQ(backend.actions.front(), "Talk mia 3 Bob hi");
    EXPECT_EQ(backend.settings.Other.MinPlayers, 2);

    // Secrets go to the browser masked; sent back masked they keep what is stored, and a new value
    // replaces it.
    Login& alice = logins[Role::Admin];
    const Reply shown = Call("GET", "/api/v1/settings", &alice);
    for (const char* secret : {"QX1secret", "webhooks/1/token", "hmac key", "pg-pass"})
        EXPECT_EQ(shown.Body.indexOf(secret), -1) << secret;
    QJsonObject status = shown.Json().value("statusUpdate").toObject();
    const QJsonObject notices = shown.Json().value("notices").toObject();
    EXPECT_EQ(notices.value("discordUrl").toString(), "https://discord.com/********");
    // Each event is named as the window's Settings name it.
    EXPECT_EQ(shown.Json().value("eventTitles").toObject().value("not_hosting").toString(),
              "Server not hosting for a while");
    // Anyone sees where the record is kept, masked as in the settings.
    const Reply statusShown = Call("GET", "/api/v1/status", &logins[Role::Viewer]);
    EXPECT_EQ(statusShown.Body.indexOf("pg-pass"), -1);
    EXPECT_EQ(statusShown.Json().value("store").toString(), "postgresql://db.example.net/********");
    QJsonObject otherGroup = shown.Json().value("other").toObject();
    EXPECT_EQ(otherGroup.value("sharedStore").toString(), "postgresql://db.example.net/********");
    status["updateUrl"] = "http://stats.example/new";
    auto save = [&](const QJsonObject& body) {
        return Call("POST", "/api/v1/settings", &alice, QJsonDocument(body).toJson()).Status;
    };
    EXPECT_EQ(save({{"statusUpdate", status}, {"notices", notices}, {"other", otherGroup}}), 200);
    EXPECT_EQ(backend.settings.Other.SharedStore, "postgresql://tovi:pg-pass@db.example.net/tovi");
    otherGroup["sharedStore"] = "";
    EXPECT_EQ(save({{"other", otherGroup}}), 200);
    EXPECT_EQ(backend.settings.Other.SharedStore, "");
    EXPECT_EQ(backend.settings.Status.ServerCode, "QX1secret");
    EXPECT_EQ(backend.settings.Status.UpdateURL, "http://stats.example/new");
    EXPECT_EQ(backend.settings.Notices.discord.url, "https://discord.com/api/webhooks/1/token");
    EXPECT_EQ(backend.settings.Notices.webhook.secret, "hmac key");
    status["serverCode"] = "QX2";
    EXPECT_EQ(save({{"statusUpdate", status}}), 200);
    EXPECT_EQ(backend.settings.Status.ServerCode, "QX2");
    QJsonObject script = notices;
    script["discordUrl"] = "javascript:alert(1)";
    status["serverCode"] = "a\r\nb";
    EXPECT_EQ(save({{"notices", script}}), 400);
    EXPECT_EQ(save({{"statusUpdate", status}}), 400);
    EXPECT_EQ(backend.settings.Status.ServerCode, "QX2");

    // What asks first at the window answers with its question until the request confirms it.
    const Reply ask = Call("POST", "/api/v1/match/reset", &alice, "{}");
    EXPECT_EQ(ask.Status, 409);
    EXPECT_EQ(ask.Json().value("question").toString(), "Reset the games?");
    EXPECT_EQ(Call("POST", "/api/v1/match/time", &alice, R"({"change":"less"})").Status, 409);
    EXPECT_EQ(Call("POST", "/api/v1/match/time", &alice, R"({"change":"less","confirm":true})").Status, 200);
    EXPECT_EQ(backend.actions.back(), "MatchTime alice less");

    // The chart comes from the record: the last day with the match ends in it, and the match under
    // way or one asked for, however old.
    const QJsonObject chart = Call("GET", "/api/v1/status/players-over-time", &logins[Role::Viewer]).Json();
    EXPECT_EQ(backend.activityFrom, now / 1000 - 24 * 3600);
    EXPECT_EQ(chart.value("day").toObject().value("matchEnds").toArray().at(0).toArray().at(0).toInteger(),
              1'699'995'000);
    EXPECT_TRUE(chart.value("match").toObject().value("underWay").toBool());
    EXPECT_EQ(chart.value("matches").toArray().size(), 2);
    const QJsonObject old =
        Call("GET", "/api/v1/status/players-over-time?match=7&start=1699000000", &logins[Role::Viewer])
            .Json();
    EXPECT_EQ(backend.activityFrom, 1'699'000'000);
    EXPECT_EQ(old.value("match").toObject().value("to").toInteger(), 1'699'995'000);
    EXPECT_EQ(Call("GET", "/api/v1/status/players-over-time?match=99", &logins[Role::Viewer]).Status, 404);
    // Pages are private too, but the login page and its assets.
    EXPECT_EQ(Call("GET", "/").Status, 303);
    EXPECT_EQ(Call("GET", "/app.js").Status, 303);
    EXPECT_EQ(Call("GET", "/login.html").Status, 200);
    EXPECT_EQ(Call("GET", "/app.js", &logins[Role::Viewer]).Status, 200);

    // A moderator bans for a while, never for good nor beyond the limit; an admin may.
    Login& mia = logins[Role::Moderator];
    EXPECT_EQ(Call("POST", "/api/v1/bans", &mia, R"({"name":"Bob","reason":"tk","minutes":0})").Status, 403);
    EXPECT_EQ(Call("POST", "/api/v1/bans", &mia, R"({"name":"Bob","reason":"tk","minutes":121})").Status,
              403);
    EXPECT_EQ(
        Call("POST", "/api/v1/bans", &logins[Role::Admin], R"({"name":"Bob","reason":"tk","minutes":0})")
            .Status,
        200);
    EXPECT_EQ(backend.actions.back(), "Ban alice Bob tk 0");
    // A search reaches the record as asked, within bounds.
    Login& vic = logins[Role::Viewer];
    const Reply stints = Call("GET", "/api/v1/history?kind=players&player=Bo%C3%A9&limit=5000", &vic);
    EXPECT_EQ(stints.Status, 200);
    // A stint's end comes both as the record words it and as a number.
    const QJsonObject stint = stints.Json().value("rows").toArray().at(0).toObject();
    EXPECT_EQ(stint.value("detail").toString(), QStringLiteral("left 1060"));
    EXPECT_EQ(stint.value("leftAt").toInteger(), 1060);
    EXPECT_EQ(backend.lastQuery.Kind, HistoryKind::Players);
    EXPECT_EQ(backend.lastQuery.Player, "Bo\xE9");
    EXPECT_EQ(backend.lastQuery.Limit, 1000);
    EXPECT_EQ(Call("GET", "/api/v1/history?kind=passwords", &vic).Status, 400);
    // A search the record could not read says so, rather than answer no rows.
    backend.searchError = "the shared database has not answered yet";
    const Reply failed = Call("GET", "/api/v1/history?kind=chat", &vic);
    EXPECT_EQ(failed.Status, 503);
    EXPECT_EQ(failed.Json().value("error").toString(),
              QStringLiteral("Search failed: the shared database has not answered yet"));
    backend.searchError.clear();
    // On a shared store the searches, the audit log and the chart show the server picked, known to
    // the browser by an id, never by its code (the stats service's secret); an id of no server of
    // the store is refused rather than answered with this server's rows.
    EXPECT_EQ(backend.lastQuery.Server, "");
    backend.servers.push_back({"QX2<b>other</b>", "Other <i>server</i>", false});
    const Reply listed = Call("GET", "/api/v1/servers", &vic);
    EXPECT_EQ(listed.Body.indexOf("QX"), -1) << listed.Body.toStdString();
    const QJsonArray servers = listed.Json().value("servers").toArray();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers.at(0).toObject().value("name").toString(), QString::fromUtf8("Caf\u00e9 server"));
    EXPECT_TRUE(servers.at(0).toObject().value("own").toBool());
    const QByteArray own = servers.at(0).toObject().value("id").toString().toLatin1();
    const QByteArray other = servers.at(1).toObject().value("id").toString().toLatin1();
    EXPECT_NE(own, other);
    const Reply chat = Call("GET", "/api/v1/history?kind=chat&server=" + other, &vic);
    EXPECT_EQ(chat.Status, 200);
    EXPECT_TRUE(chat.Json().value("rows").toArray().at(0).toObject().value("leftAt").isNull()) << "no end: null, not 0";
    EXPECT_EQ(backend.lastQuery.Server, "QX2<b>other</b>");
    EXPECT_EQ(Call("GET", "/api/v1/audit?server=" + own, &vic).Status, 200);
    EXPECT_EQ(backend.lastQuery.Kind, HistoryKind::Admin);
    EXPECT_EQ(backend.lastQuery.Server, "");
    EXPECT_EQ(Call("GET", "/api/v1/status/players-over-time?server=" + other, &vic).Status, 200);
    EXPECT_EQ(backend.activityServer, "QX2<b>other</b>");
    for (const char* path :
         {"/api/v1/history?server=", "/api/v1/audit?server=", "/api/v1/status/players-over-time?server="}) {
        EXPECT_EQ(Call("GET", QByteArray(path) + "QX2%3Cb%3Eother%3C%2Fb%3E", &vic).Status, 404) << path;
    }
    EXPECT_EQ(backend.lastQuery.Server, "");
    EXPECT_EQ(backend.activityServer, "QX2<b>other</b>");
    // Nothing with a control character reaches the program.
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, R"({"text":"a\r\nexit"})").Status, 400);

    std::string error;
    const std::string adminToken = m_accounts->NewToken("alice", 0, error);
    const std::string viewerToken = m_accounts->NewToken("vic", 0, error);
    auto bearer = [](const std::string& token) {
        return std::vector<std::pair<QByteArray, QByteArray>>{
            {"Authorization", "Bearer " + QByteArray::fromStdString(token)}};
    };
    EXPECT_EQ(Call("POST", "/api/v1/chat", nullptr, R"({"text":"from a script"})", bearer(adminToken)).Status,
              200);
    EXPECT_EQ(backend.actions.back(), "Chat alice from a script");
    EXPECT_EQ(Call("POST", "/api/v1/chat", nullptr, R"({"text":"x"})", bearer(viewerToken)).Status, 403);
    EXPECT_EQ(Call("GET", "/api/v1/players", nullptr, {}, bearer(viewerToken)).Status, 200);
    EXPECT_EQ(Call("GET", "/api/v1/players", nullptr, {}, bearer(viewerToken + "x")).Status, 401);
}

// The ban list and the audit log a page at a time: searched and filtered by the panel, never sent
// whole; the audit rows field by field for the page to word; the presets with the list.
TEST_F(PanelTest, BansAndAuditComeAPageAtATime) {
    const std::optional<Login> vic = LogIn("vic");
    ASSERT_TRUE(vic);
    for (int i = 0; i < 5; ++i) {
        BanEntry ban;
        ban.Id = 2 + i;
        ban.Name = "Joiner" + std::to_string(i);
        ban.Reason = i % 2 ? "team killing" : "Caf\xE9 talk";
        ban.IssuedBy = "mia";
        ban.IssuedAt = 1000 + i;
        ban.LiftedAt = i == 4 ? 1100 : 0;
        backend.bans.push_back(ban);
    }
    backend.settings.Bans.Presets = "1d Team killing\r\n7d Cheating";
    auto names = [](const Reply& r) {
        std::vector<std::string> out;
        for (const QJsonValue& b : r.Json().value("bans").toArray())
            out.push_back(b.toObject().value("name").toString().toStdString());
        return out;
    };
    // A page from its offset, newest first, with the count of all that match.
    const Reply page = Call("GET", "/api/v1/bans?order=newest&limit=2&offset=1", &*vic);
    ASSERT_EQ(page.Status, 200);
    EXPECT_EQ(names(page), (std::vector<std::string>{"Joiner3", "Joiner2"}));
    EXPECT_EQ(page.Json().value("total").toInteger(), 6);
    const QJsonArray presets = page.Json().value("presets").toArray();
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets.at(1).toObject().value("reason").toString(), QStringLiteral("Cheating"));
    EXPECT_EQ(presets.at(1).toObject().value("minutes").toInteger(), 7 * 24 * 60);
    // Words in the name, the reason or who banned, letter case ignored, Windows-1252 as typed.
    EXPECT_EQ(names(Call("GET", "/api/v1/bans?order=newest&text=TEAM%20K", &*vic)),
              (std::vector<std::string>{"Joiner3", "Joiner1"}));
    EXPECT_EQ(names(Call("GET", "/api/v1/bans?text=caf%C3%A9", &*vic)),
              (std::vector<std::string>{"Joiner0", "Joiner2", "Joiner4"}))
        << "in the list's own order unless asked for the newest first";
    EXPECT_EQ(names(Call("GET", "/api/v1/bans?state=lifted", &*vic)), (std::vector<std::string>{"Joiner4"}));
    EXPECT_EQ(Call("GET", "/api/v1/bans?state=gone", &*vic).Status, 400);
    EXPECT_EQ(Call("GET", "/api/v1/bans?order=name", &*vic).Status, 400);
    EXPECT_EQ(Call("GET", "/api/v1/bans?limit=0", &*vic).Status, 400);

    for (int i = 0; i < 5; ++i) {
        const std::string bob = "Bob" + std::to_string(i);
        const AdminAction a{2000 - i, "mia", ActionKind::Punt, bob, "spamming", "punt 3", Outcome::Sent, ""};
        backend.adminRows.push_back(
            {"admin", a.Time, a.Target, "punt sent", "mia spamming punt 3", 0, std::nullopt, a});
    }
    const Reply audit = Call("GET", "/api/v1/audit?limit=2&offset=2&text=spam&player=bob", &*vic);
    ASSERT_EQ(audit.Status, 200);
    EXPECT_EQ(backend.lastQuery.Limit, 5) << "the page and one more row, never the whole log";
    EXPECT_EQ(backend.lastQuery.Text, "spam");
    EXPECT_EQ(backend.lastQuery.Player, "bob");
    const QJsonArray rows = audit.Json().value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(audit.Json().value("more").toBool());
    const QJsonObject action = rows.at(0).toObject().value("action").toObject();
    EXPECT_EQ(action.value("who").toString(), QStringLiteral("mia"));
    EXPECT_EQ(action.value("action").toString(), QStringLiteral("punt"));
    EXPECT_EQ(action.value("target").toString(), QStringLiteral("Bob2"));
    EXPECT_EQ(action.value("reason").toString(), QStringLiteral("spamming"));
    EXPECT_EQ(action.value("outcome").toString(), QStringLiteral("sent"));
    const Reply last = Call("GET", "/api/v1/audit?limit=2&offset=4", &*vic);
    EXPECT_EQ(last.Json().value("rows").toArray().size(), 1);
    EXPECT_FALSE(last.Json().value("more").toBool());
    EXPECT_EQ(Call("GET", "/api/v1/audit?offset=-1", &*vic).Status, 400);
}

// The panel's defences, each against a real connection: cookie flags, CSRF token and Origin,
// logout and expiry on the virtual clock, the login brake with alike answers, Host names, size
// limits that cut a connection while it sends, static paths that try to leave the pages, and the
// headers every answer carries.
TEST_F(PanelTest, RefusesWhatASessionOrTheBrowserMustNotAllow) {
    // Cookie flags; the session answers its CSRF token to the page.
    const Reply login = TryLogin("mia", "mia password");
    ASSERT_EQ(login.Status, 200);
    const std::string cookie = login.Header("set-cookie");
    for (const char* flag : {"HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(cookie.find(flag), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos)
        << "no Secure flag over plain HTTP, or the browser drops it";
    Login mia = *LogIn("mia");

    // CSRF token and Origin on every state-changing request under a cookie.
    const QByteArray chat = R"({"text":"hi"})";
    Login noToken{mia.Cookie, ""}, wrongToken{mia.Cookie, std::string(mia.Csrf.size(), 'a')};
    EXPECT_EQ(Call("POST", "/api/v1/chat", &noToken, chat).Status, 403);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &wrongToken, chat).Status, 403);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat, {{"Origin", "http://evil.example"}}).Status, 403);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat, {{"Origin", "http://127.0.0.1:1"}}).Status, 403);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat, {{"Referer", "http://evil.example/" + origin}}).Status,
              403);
    EXPECT_TRUE(backend.actions.empty());
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat, {{"Referer", origin + "/"}}).Status, 200);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat).Status, 200);
    // A login from another site's page is refused too (login CSRF).
    EXPECT_EQ(Call("POST", "/api/v1/login", nullptr, R"({"name":"mia","password":"mia password"})",
                   {{"Origin", "http://evil.example"}})
                  .Status,
              403);

    // Host names: DNS rebinding gets nowhere.
    EXPECT_EQ(Exchange(port, "GET /login.html HTTP/1.1\r\nHost: evil.example\r\n\r\n").Status, 421);
    EXPECT_EQ(Exchange(port, "GET /login.html HTTP/1.1\r\n\r\n").Status, 421);
    EXPECT_EQ(
        Exchange(port, "GET /login.html HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n")
            .Status,
        200);

    // Logout ends the session on the server, whoever still holds the cookie.
    EXPECT_EQ(Call("POST", "/api/v1/logout", &mia).Status, 200);
    EXPECT_EQ(backend.logins.back(), "mia logout 127.0.0.1");
    EXPECT_EQ(Call("GET", "/api/v1/status", &mia).Status, 401);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, chat).Status, 401);

    // Removing an account ends its sessions.
    Login gone = *LogIn("vic");
    std::string error;
    ASSERT_TRUE(m_accounts->RemoveAccount("vic", error));
    EXPECT_EQ(Call("GET", "/api/v1/status", &gone).Status, 401);
    ASSERT_TRUE(m_accounts->AddAccount("vic", Role::Viewer, "vic password", 0, error));

    // Expiry: half an hour idle, or twelve hours however busy.
    Login idle = *LogIn("vic");
    now += 29 * 60 * 1000;
    EXPECT_EQ(Call("GET", "/api/v1/status", &idle).Status, 200);
    now += 30 * 60 * 1000;
    EXPECT_EQ(Call("GET", "/api/v1/status", &idle).Status, 401);
    Login busy = *LogIn("vic");
    for (int i = 0; i < 12 * 3 - 1; ++i) {
        now += 20 * 60 * 1000;
        ASSERT_EQ(Call("GET", "/api/v1/status", &busy).Status, 200) << i;
    }
    now += 20 * 60 * 1000;
    EXPECT_EQ(Call("GET", "/api/v1/status", &busy).Status, 401);

    // A wrong password and an unknown name answer alike; five failures lock the name, whatever
    // the password, until the lock runs out.
    backend.logins.clear();
    const Reply wrong = TryLogin("alice", "guess 1");
    const Reply unknown = TryLogin("nobody", "guess 1");
    EXPECT_EQ(wrong.Status, 401);
    EXPECT_EQ(wrong.Status, unknown.Status);
    EXPECT_EQ(wrong.Body, unknown.Body);
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(TryLogin("alice", "guess " + std::to_string(i)).Status, 401);
    const Reply locked = TryLogin("alice", "alice password");
    EXPECT_EQ(locked.Status, 429);
    EXPECT_FALSE(locked.Header("retry-after").empty());
    // The audit log has each failure with its address and the lock once, never a password tried
    // nor a name that is no account's.
    ASSERT_EQ(backend.logins.size(), size_t{7});
    EXPECT_EQ(backend.logins[0], "alice login failed 127.0.0.1: wrong name or password");
    EXPECT_EQ(backend.logins[1], "(unknown account) login failed 127.0.0.1: wrong name or password");
    EXPECT_EQ(backend.logins[6], "alice login locked out 127.0.0.1: too many failed logins");
    for (const std::string& line : backend.logins) EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    now += 61 * 1000;
    EXPECT_EQ(TryLogin("alice", "alice password").Status, 200);
    // Per address too: guessing across names locks the address out, until the failures fade.
    for (int i = 0; i < LoginThrottle::kFreeFailuresPerAddress; ++i)
        TryLogin("name" + std::to_string(i), "x");
    EXPECT_EQ(TryLogin("vic", "vic password").Status, 429);
    now += 3600 * 1000;
    EXPECT_EQ(TryLogin("vic", "vic password").Status, 200);

    // Size limits: headers beyond them are cut as they arrive, bodies refused; a connection that
    // keeps sending is cut while it sends, and the panel goes on serving.
    Login vic = *LogIn("vic");
    const QByteArray padding(20 * 1024, 'a');
    EXPECT_EQ(Call("GET", "/api/v1/status", &vic, {}, {{"X-Padding", padding}}).Status, 0);
    EXPECT_EQ(
        Call("POST", "/api/v1/login", nullptr, "{\"name\":\"" + QByteArray(70 * 1024, 'a') + "\"}").Status,
        413);
    EXPECT_EQ(Call("POST", "/api/v1/login", nullptr, QByteArray(4 * 1024 * 1024, 'a')).Status, 0);
    EXPECT_EQ(Exchange(port, "GET /login.html HTTP/1.1\r\nX-Endless: " + QByteArray(1024 * 1024, 'a')).Status,
              0);
    EXPECT_EQ(Call("GET", "/api/v1/status", &vic).Status, 200);

    // A request sent a byte at a time, or never finished, does not hold a connection for ever
    // (the panel's time-out is short here), while answered requests keep theirs open.
    bool slowClosed = false;  // before the socket, as in Exchange
    QTcpSocket slow;
    QObject::connect(&slow, &QTcpSocket::disconnected, [&] { slowClosed = true; });
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(Spin([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    slow.write("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    EXPECT_TRUE(Spin([&] { return slowClosed; }));

    // Static files come only from the pages compiled in.
    for (const char* path :
         {"/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/%2E%2E%2FCMakeLists.txt", "/a%2fb.js",
          "/..%5cCMakeLists.txt", "/x\\..\\app.js", "/app.js%00.html", "/./app.js"}) {
        const Reply r = Call("GET", path, &vic);
        EXPECT_EQ(r.Status, 400) << path;
    }
    EXPECT_EQ(Call("GET", "/missing.js", &vic).Status, 404);
    EXPECT_EQ(Call("GET", "//etc/passwd", &vic).Status, 404);
    EXPECT_EQ(Call("GET", "/assets/app.js", &vic).Status, 404);

    // Headers: no framing, no inline script, no sniffing, no cached API answers.
    const Reply page = Call("GET", "/", &vic);
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_NE(page.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(page.Header("content-security-policy").find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(page.Header("x-frame-options"), "DENY");
    EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
    EXPECT_FALSE(page.Header("referrer-policy").empty());
    EXPECT_EQ(page.Body.indexOf("<script>"), -1);
    EXPECT_EQ(Call("GET", "/api/v1/status", &vic).Header("cache-control"), "no-store");
}

// The live feed: only a logged-in page of this panel gets it, it carries the program's events,
// and it ends with the session.
TEST_F(PanelTest, LiveFeedNeedsTheSessionAndThisSite) {
    Login vic = *LogIn("vic");
    using Client = LiveClient;
    const QString own = QString::fromLatin1(origin);
    Client stranger(QStringLiteral("http://evil.example"), vic.Cookie, port);
    Client anonymous(own, "", port);
    Client page(own, vic.Cookie, port);
    // The panel takes a connection in before the client sees the handshake's answer.
    ASSERT_TRUE(Spin([&] {
        return stranger.Closed && anonymous.Closed && page.Socket.state() == QAbstractSocket::ConnectedState;
    })) << page.Socket.state()
        << page.Socket.errorString().toStdString() << page.Closed;
    EXPECT_TRUE(stranger.Messages.isEmpty());
    EXPECT_TRUE(anonymous.Messages.isEmpty());

    backend.players.push_back({7, "Eve", 1, 0, 0, 30});
    backend.listener->PlayersChanged();
    ASSERT_TRUE(Spin([&] { return !page.Messages.isEmpty(); }));
    const QJsonObject event = QJsonDocument::fromJson(page.Messages[0].toUtf8()).object();
    EXPECT_EQ(event.value("type").toString(), "players");
    EXPECT_EQ(event.value("players").toArray().last().toObject().value("name").toString(), "Eve");

    EXPECT_EQ(Call("POST", "/api/v1/logout", &vic).Status, 200);
    ASSERT_TRUE(Spin([&] { return page.Closed; }));
}

// The [web] section as read, and the panel over HTTPS with a certificate made for the test: the
// cookie is Secure, browsers are told to stay on HTTPS, plain HTTP gets no answer, and the size
// limit holds on encrypted connections too.
TEST_F(PanelTest, SettingsAndHttps) {
    std::map<std::string, std::string> ini = {{"enabled", "1"}, {"bind", "192.168.1.5"}, {"port", "99999"}};
    auto read = [&](const std::string& key, const std::string& fallback) {
        return ini.count(key) ? ini.at(key) : fallback;
    };
    WebPanelSettings s = WebPanelSettings::Read(read);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Port, 8080);
    EXPECT_EQ(s.Hosts, (std::vector<std::string>{"localhost", "127.0.0.1", "192.168.1.5"}));
    EXPECT_FALSE(s.SecureCookie());
    ini["port"] = "0";  // any free port
    EXPECT_EQ(WebPanelSettings::Read(read).Port, 0);
    ini = {{"hosts", " Panel.Example.org, ,localhost "}, {"secure_cookie", "1"}};
    s = WebPanelSettings::Read(read);
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.Hosts, (std::vector<std::string>{"panel.example.org", "localhost"}));
    EXPECT_TRUE(s.SecureCookie());

    const QString cert = m_dir.filePath(QStringLiteral("cert.pem")),
                  key = m_dir.filePath(QStringLiteral("key.pem"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-keyout", key, "-out", cert}),
              0);
    WebPanelSettings settings;
    settings.Port = 0;
    settings.Hosts = {"127.0.0.1"};
    settings.CertFile = cert.toStdString();
    settings.KeyFile = key.toStdString();
    WebPanel https(backend, *m_accounts, settings, [this] { return now; });
    std::string error;
    ASSERT_TRUE(https.Start(error)) << error;

    auto exchange = [&](const QByteArray& request) {
        QByteArray data;  // before the socket, as in Exchange
        bool closed = false;
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);  // made for the test, trusted by nobody
        QObject::connect(&socket, &QSslSocket::readyRead, [&] { data += socket.readAll(); });
        QObject::connect(&socket, &QSslSocket::disconnected, [&] { closed = true; });
        QObject::connect(&socket, &QSslSocket::errorOccurred, [&] { closed = true; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), https.Port());
        EXPECT_TRUE(Spin([&] { return socket.isEncrypted() || closed; }));
        socket.write(request);
        EXPECT_TRUE(Spin([&] { return data.contains("\r\n\r\n") || closed; }));
        return data;
    };
    const QByteArray login =
        QJsonDocument(QJsonObject{{"name", "vic"}, {"password", "vic password"}}).toJson();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(https.Port());
    const QByteArray answer =
        exchange("POST /api/v1/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: https://" + host +
                 "\r\nContent-Length: " + QByteArray::number(login.size()) + "\r\n\r\n" + login);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("; Secure")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("Strict-Transport-Security"));
    EXPECT_FALSE(exchange("POST /api/v1/login HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Length: 9000000\r\n\r\n" + QByteArray(1024 * 1024, 'a'))
                     .startsWith("HTTP/1.1"));
    EXPECT_EQ(Exchange(https.Port(), "GET /login.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n").Status, 0);
}

// A session belongs to the account as it was at the login. Another program removes an account and
// adds it again with a new password (SQLite even gives it the same row), and moves a moderator
// down to viewer: their old cookies answer 401 and their live feeds close at the next check,
// without a request; an account nobody touched keeps its session.
TEST_F(PanelTest, SessionsEndWhenTheirAccountIsAnotherNow) {
    Login vic = *LogIn("vic"), mia = *LogIn("mia"), alice = *LogIn("alice");
    const QString own = QString::fromLatin1(origin);
    LiveClient feed(own, vic.Cookie, port), kept(own, alice.Cookie, port);
    ASSERT_TRUE(Spin([&] { return m_panel->LiveConnections() == 2; }));

    auto other = SqliteAccountStore::Open(m_dir.filePath(QStringLiteral("tovistats.db")).toStdString());
    ASSERT_TRUE(other.Store) << other.Error;
    const auto before = other.Store->FindAccount("vic");
    std::string error;
    ASSERT_TRUE(other.Store->RemoveAccount("vic", error));
    ASSERT_TRUE(other.Store->AddAccount("vic", Role::Viewer, "new password", 0, error)) << error;
    EXPECT_EQ(other.Store->FindAccount("vic")->Id, before->Id);  // only the stamp tells them apart
    ASSERT_TRUE(other.Store->RemoveAccount("mia", error));
    ASSERT_TRUE(other.Store->AddAccount("mia", Role::Viewer, "mia password", 0, error)) << error;

    // Run from the event loop, as the panel's timer runs it.
    QTimer::singleShot(0, m_panel.get(), [this] { m_panel->CheckAccounts(); });
    ASSERT_TRUE(Spin([&] { return feed.Closed; }));
    EXPECT_FALSE(kept.Closed);
    EXPECT_EQ(Call("GET", "/api/v1/status", &vic).Status, 401);
    EXPECT_EQ(Call("POST", "/api/v1/chat", &mia, R"({"text":"hello"})").Status, 401);
    EXPECT_EQ(Call("GET", "/api/v1/settings", &alice).Status, 200);
    EXPECT_TRUE(backend.actions.empty());
    // The new holder of the name logs in anew, with the new role.
    EXPECT_EQ(TryLogin("mia", "mia password").Json().value("role").toString(), "viewer");

    // A session holds a few live feeds, no more.
    std::vector<std::unique_ptr<LiveClient>> more;
    for (size_t i = 0; i < WebPanel::kMaxLivePerSession; ++i)
        more.push_back(std::make_unique<LiveClient>(own, alice.Cookie, port));
    EXPECT_TRUE(Spin([&] {
        return std::count_if(more.begin(), more.end(), [](const auto& c) { return c->Closed; }) == 1 &&
               m_panel->LiveConnections() == WebPanel::kMaxLivePerSession;
    }));
    // A feed's connection counts until the feed ends.
    more.clear();
    kept.Socket.close();
    EXPECT_TRUE(Spin([&] { return m_panel->Connections() == 0; })) << m_panel->Connections();
}

// Requests that two readers could frame differently are answered 400 and the connection closed,
// before any of it is served; so is a request sent before the one ahead was answered.
TEST_F(PanelTest, AmbiguousFramingIsRefusedAndClosed) {
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray login = R"({"name":"vic","password":"vic password"})";
    const QByteArray post = "POST /api/v1/login HTTP/1.1\r\n" + host + "Origin: " + origin + "\r\n";
    const QByteArray length = "Content-Length: " + QByteArray::number(login.size()) + "\r\n";
    const std::pair<QByteArray, QByteArray> refused[] = {
        {post + length + "Content-Length: 5\r\n\r\n" + login, "400"},
        {post + length + length + "\r\n" + login, "400"},
        {post + length + "Transfer-Encoding: chunked\r\n\r\n" + login, "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(login.size(), 16) + "\r\n" + login +
             "\r\n0\r\n\r\n",
         "411"},
        {post + length + "\r\n" + login + "GET /api/v1/session HTTP/1.1\r\n" + host + "\r\n", "400"},
        {"GET /login.html HTTP/1.1\r\n" + host + "\r\nGET /login.html HTTP/1.1\r\n" + host + "\r\n", "400"},
        {"GET /login.html HTTP/1.1\n" + host + "\n", "400"},
        {"GET /login.html HTTP/1.1\r\n" + host + "X-Folded: a\r\n b\r\n\r\n", "400"},
        {"GET /login.html HTTP/1.1\r\n" + host + QByteArray("X-Many: 1\r\n").repeated(101) + "\r\n", "431"},
    };
    for (const auto& [request, status] : refused) {
        const QByteArray data = Connection(port).UntilClosed(request);
        EXPECT_TRUE(data.startsWith("HTTP/1.1 " + status))
            << request.left(120).toStdString() << "\n-> " << data.left(120).toStdString();
        EXPECT_EQ(data.count("HTTP/1.1"), 1) << request.left(120).toStdString();
    }
    EXPECT_TRUE(backend.logins.empty());

    // An upgrade without "Connection: upgrade" is an ordinary request: its head is held to the
    // limit like any other, and it is cut there.
    Login vic = *LogIn("vic");
    EXPECT_EQ(Connection(port).UntilClosed(
                  "GET /api/v1/live HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nCookie: tovi_session=" +
                  QByteArray::fromStdString(vic.Cookie) + "\r\nX-Endless: " + QByteArray(256 * 1024, 'a')),
              QByteArray());

    // HEAD is GET without the body: the next answer on the connection follows the head at once.
    Connection c(port);
    c.Socket.write("HEAD /login.html HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(Spin([&] { return c.Data.endsWith("\r\n\r\n") || c.Closed; }));
    EXPECT_TRUE(c.Data.startsWith("HTTP/1.1 200")) << c.Data.toStdString();
    const QByteArray head = c.Data;
    c.Socket.write("GET /login.html HTTP/1.1\r\n" + host + "\r\n");
    const qsizetype lengthAt = head.indexOf("Content-Length: ") + 16;
    const qsizetype bodySize = head.mid(lengthAt, head.indexOf('\r', lengthAt) - lengthAt).toLongLong();
    ASSERT_TRUE(Spin([&] { return c.Data.size() >= 2 * head.size() + bodySize || c.Closed; }));
    EXPECT_GT(bodySize, 0);
    EXPECT_TRUE(c.Data.mid(head.size()).startsWith("HTTP/1.1 200"));

    // Numbers are whole numbers in range, or refused; an Origin names this panel's scheme too.
    Login alice = *LogIn("alice");
    EXPECT_EQ(Call("POST", "/api/v1/bans/lift", &alice, R"({"id":1.9,"reason":"appeal"})").Status, 400);
    EXPECT_EQ(Call("POST", "/api/v1/bans/lift", &alice, R"({"id":"1","reason":"appeal"})").Status, 400);
    EXPECT_EQ(
        Call("POST", "/api/v1/players/punt", &alice, R"({"slot":3.5,"name":"Bob","reason":"tk"})").Status,
        400);
    EXPECT_EQ(
        Call("POST", "/api/v1/automessages", &alice, R"({"enabled":true,"intervalMinutes":5.5,"lines":[]})")
            .Status,
        400);
    for (const char* query : {"?max=abc", "?max=", "?max=0", "?max=%2B5", "?max=1.5"})
        EXPECT_EQ(Call("GET", QByteArray("/api/v1/chat") + query, &alice).Status, 400) << query;
    EXPECT_EQ(Call("GET", "/api/v1/history?limit=x", &alice).Status, 400);
    EXPECT_EQ(Call("GET", "/api/v1/chat?max=5", &alice).Status, 200);
    EXPECT_TRUE(backend.actions.empty());
    EXPECT_EQ(Call("POST", "/api/v1/chat", &alice, R"({"text":"hi"})",
                   {{"Origin", "https://127.0.0.1:" + QByteArray::number(port)}})
                  .Status,
              403);
}

// A search is answered once the record is read, while the panel answers other clients; a
// request sent on its connection before that answer ends the connection, and the answer goes
// nowhere.
TEST_F(PanelTest, ASearchIsAnsweredOnceTheRecordIsRead) {
    const Login vic = *LogIn("vic");
    backend.holdSearches = true;
    Connection c(port);
    c.Socket.write(Request("GET", "/api/v1/history?kind=chat&text=gg", &vic));
    ASSERT_TRUE(Spin([&] { return backend.held.size() == 1; }));
    EXPECT_EQ(Call("GET", "/api/v1/session", &vic).Status, 200);
    EXPECT_TRUE(c.Data.isEmpty());
    backend.held.back()();
    ASSERT_TRUE(Spin([&] { return c.Data.contains("\"rows\"") || c.Closed; }));
    EXPECT_TRUE(c.Data.startsWith("HTTP/1.1 200")) << c.Data.toStdString();
    EXPECT_EQ(backend.lastQuery.Text, "gg");

    c.Data.clear();
    c.Socket.write(Request("GET", "/api/v1/audit", &vic));
    ASSERT_TRUE(Spin([&] { return backend.held.size() == 2; }));
    c.Socket.write(Request("GET", "/api/v1/session", &vic));
    ASSERT_TRUE(Spin([&] { return c.Closed; }));
    backend.held.back()();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.Data.isEmpty()) << c.Data.toStdString();
}

// Behind the proxy set in proxy=, the brakes count the client it names: twenty failures from one
// client lock that client only, five on a name lock that name only there, a forged address in
// front of the proxy's own counts for the real one, and every count fades with time.
TEST_F(PanelTest, LoginBrakesCountClientsBehindTheProxy) {
    WebPanelSettings settings;
    settings.Port = 0;
    settings.Hosts = {"127.0.0.1"};
    settings.Proxy = "127.0.0.1";
    WebPanel proxied(backend, *m_accounts, settings, [this] { return now; });
    std::string error;
    ASSERT_TRUE(proxied.Start(error)) << error;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(proxied.Port());
    auto login = [&](const std::string& name, const std::string& password, const QByteArray& client) {
        const QByteArray body = QJsonDocument(QJsonObject{{"name", QString::fromStdString(name)},
                                                          {"password", QString::fromStdString(password)}})
                                    .toJson(QJsonDocument::Compact);
        return Exchange(proxied.Port(), "POST /api/v1/login HTTP/1.1\r\nHost: " + host +
                                            "\r\nOrigin: http://" + host + "\r\nX-Forwarded-For: " + client +
                                            "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                            "\r\n\r\n" + body)
            .Status;
    };
    for (int i = 0; i < LoginThrottle::kFreeFailuresPerAddress; ++i)
        ASSERT_EQ(login("name" + std::to_string(i), "x", "10.0.0.1"), 401);
    EXPECT_EQ(login("vic", "vic password", "10.0.0.1"), 429);
    EXPECT_EQ(login("vic", "vic password", "10.0.0.2"), 200);
    EXPECT_EQ(backend.logins.back(), "vic login 10.0.0.2");
    EXPECT_EQ(login("vic", "vic password", "10.0.0.2, 10.0.0.1"), 429);

    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        ASSERT_EQ(login("alice", "guess", "10.0.0.3"), 401);
    EXPECT_EQ(login("alice", "alice password", "10.0.0.3"), 429);
    EXPECT_EQ(login("alice", "alice password", "10.0.0.4"), 200);

    // Faded: one more typo from the client that guessed locks nothing.
    now += LoginThrottle::kWindowMs;
    EXPECT_EQ(login("vic", "typo", "10.0.0.1"), 401);
    EXPECT_EQ(login("vic", "vic password", "10.0.0.1"), 200);

    // Without proxy= the header is the client's word, and ignored.
    for (int i = 0; i < LoginThrottle::kFreeFailuresPerAddress; ++i)
        ASSERT_EQ(Call("POST", "/api/v1/login", nullptr,
                       QByteArray(R"({"password":"x","name":"x)") + QByteArray::number(i) + "\"}",
                       {{"X-Forwarded-For", "10.1.0." + QByteArray::number(i)}})
                      .Status,
                  401);
    EXPECT_EQ(Call("POST", "/api/v1/login", nullptr, R"({"name":"vic","password":"vic password"})",
                   {{"X-Forwarded-For", "10.2.0.1"}})
                  .Status,
              429);
}

// Connections are capped per address, lower for those without a session; one beyond is closed at
// once while the others are served, and a closed one frees its place. Over HTTPS, clients that
// never begin their handshake do not stop the panel from accepting, and are dropped at its deadline.
TEST_F(PanelTest, ConnectionCapsHoldAndTlsKeepsAccepting) {
    WebPanelSettings settings;
    settings.Port = 0;
    settings.Hosts = {"127.0.0.1"};
    settings.MaxConnectionsPerAddress = 3;
    settings.MaxAnonymousPerAddress = 2;
    WebPanel capped(backend, *m_accounts, settings, [this] { return now; });
    std::string error;
    ASSERT_TRUE(capped.Start(error)) << error;
    auto closedAtOnce = [&] {
        Connection c(capped.Port());
        return Spin([&] { return c.Closed; });
    };
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<Connection>(capped.Port()));
    ASSERT_TRUE(Spin([&] { return capped.Connections() == 2; }));
    EXPECT_TRUE(closedAtOnce());  // a third without a session
    // A connection that logged in leaves room for one more without a session, up to the cap.
    const QByteArray host = "127.0.0.1:" + QByteArray::number(capped.Port());
    const QByteArray body = R"({"name":"vic","password":"vic password"})";
    held[0]->Socket.write("POST /api/v1/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(Spin([&] { return held[0]->Data.contains("\"csrf\"") || held[0]->Closed; }));
    EXPECT_TRUE(held[0]->Data.startsWith("HTTP/1.1 200"));
    held.push_back(std::make_unique<Connection>(capped.Port()));
    ASSERT_TRUE(Spin([&] { return capped.Connections() == 3; }));
    EXPECT_FALSE(held.back()->Closed);
    EXPECT_TRUE(closedAtOnce());  // a fourth from this address
    held.erase(held.begin() + 1);
    ASSERT_TRUE(Spin([&] { return capped.Connections() == 2; }));
    EXPECT_EQ(Exchange(capped.Port(), "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").Status, 200);

    const QString cert = m_dir.filePath(QStringLiteral("cert.pem")),
                  key = m_dir.filePath(QStringLiteral("key.pem"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert}),
        0);
    settings.MaxConnectionsPerAddress = settings.MaxAnonymousPerAddress = 64;
    settings.HandshakeTimeoutMs = 300;
    settings.CertFile = cert.toStdString();
    settings.KeyFile = key.toStdString();
    WebPanel https(backend, *m_accounts, settings, [this] { return now; });
    ASSERT_TRUE(https.Start(error)) << error;
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Connection>(https.Port()));
    ASSERT_TRUE(Spin([&] { return https.Connections() == 40; }));
    QByteArray data;  // before the socket, as in Exchange
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { data += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), https.Port());
    ASSERT_TRUE(Spin([&] { return socket.isEncrypted(); }));
    socket.write("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(Spin([&] { return data.startsWith("HTTP/1.1 200"); })) << data.left(100).toStdString();
    // Those that never began are dropped at the handshake's deadline.
    EXPECT_TRUE(Spin([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& c) { return c->Closed; });
    }));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
