#pragma once
// A running program as the panel sees it: a few players (one named like markup), chat, a ban,
// and every action noted as one line "Action who args..." for the tests to read.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PanelBackend.h"

namespace tovi::testing {

class FakePanelBackend final : public PanelBackend {
public:
    FakePanelBackend() {
        status.Attached = true;
        status.ServerName = "Caf\xE9 server";  // Windows-1252
        status.MapName = "Island";
        status.State = "playing";
        status.Clock = "12:34";
        status.MaxPlayers = 32;
        status.Store = "postgresql://tovi:pg-pass@db.example.net/tovi";
        players = {{1, "<img src=x onerror=alert(1)>", 1, 3, 1, 50}, {3, "Bob", 2, 0, 2, 80}};
        status.Players = static_cast<int>(players.size());
        chat = {{1000, "Bob", "hello <b>all</b>", false}};
        BanEntry ban;
        ban.Id = 1;
        ban.Name = "Mallory";
        ban.Reason = "aimbot";
        ban.IssuedBy = "admin";
        ban.IssuedAt = 900;
        bans.push_back(ban);
        settings.Status = {"QX1secret", "http://stats.example/u", "http://stats.example/i"};
        settings.Notices.discord.url = "https://discord.com/api/webhooks/1/token";
        settings.Notices.webhook.secret = "hmac key";
        settings.Other.SharedStore = "postgresql://tovi:pg-pass@db.example.net/tovi";
        activity.Matches = {{7, 1'699'990'000, 1'699'995'000, false}, {8, 1'699'996'000, 0, true}};
        activity.Stints = {{7, 1'699'990'000, 1'699'994'000}, {8, 1'699'996'100, 0}};
    }

    PanelStatus Status() override { return status; }
    std::vector<PanelPlayer> Players() override { return players; }
    std::vector<PanelChatLine> RecentChat(int) override { return chat; }
    std::vector<BanEntry> Bans() override { return bans; }
    void SearchHistoryLater(const HistoryQuery& query, QObject*, std::function<void(HistoryResult)> done) override {
        if (!holdSearches) return done(SearchHistory(query));
        held.push_back([this, query, done] { done(SearchHistory(query)); });
    }
    HistoryResult SearchHistory(const HistoryQuery& query) override {
        lastQuery = query;
        if (!searchError.empty()) return {{}, searchError};
        if (query.Kind == HistoryKind::Players)
            return {{{"player", 1000, "Bob", "slot 1", "left 1060", 1, 1060}}, {}};
        if (query.Kind == HistoryKind::Admin && !adminRows.empty())
            return {{adminRows.begin(),
                     adminRows.begin() + std::min<std::ptrdiff_t>(query.Limit, std::ssize(adminRows))},
                    {}};
        return {{{query.Kind == HistoryKind::Admin ? "admin" : "chat", 1000, "Bob", "found", "detail", 1,
                  std::nullopt}},
                {}};
    }
    PanelAutoMessages AutoMessages() override { return autoMessages; }
    PanelSettings Settings() override { return settings; }
    std::vector<PanelServer> Servers() override { return servers; }
    PlayerActivity Activity(int64_t from, const std::string& server) override {
        activityFrom = from;
        activityServer = server;
        return activity;
    }

    PanelResult Chat(const PanelActor& who, const std::string& text) override {
        chat.push_back({2000, "", text, true});
        if (listener) listener->ChatLineAdded(chat.back());
        return Note("Chat " + who.Name + " " + text);
    }
    PanelResult Command(const PanelActor& who, const std::string& line) override {
        return Note("Command " + who.Name + " " + line);
    }
    PanelResult Talk(const PanelActor& who, int slot, const std::string& name,
                     const std::string& text) override {
        return Note("Talk " + who.Name + " " + std::to_string(slot) + " " + name + " " + text);
    }
    PanelResult Warn(const PanelActor& who, int slot, const std::string& name,
                     const std::string& text) override {
        return Note("Warn " + who.Name + " " + std::to_string(slot) + " " + name + " " + text);
    }
    PanelResult Punt(const PanelActor& who, int slot, const std::string& name,
                     const std::string& reason) override {
        return Note("Punt " + who.Name + " " + std::to_string(slot) + " " + name + " " + reason);
    }
    PanelResult Ban(const PanelActor& who, const std::string& name, const std::string& reason,
                    int64_t seconds) override {
        if (std::string refused = RoleRefusal(who.AccountRole, ActionKind::BanListed, seconds, moderatorBanSeconds);
            !refused.empty())
            return {false, refused, "", true};
        return Note("Ban " + who.Name + " " + name + " " + reason + " " + std::to_string(seconds));
    }
    PanelResult LiftBan(const PanelActor& who, int64_t id, const std::string& reason) override {
        return Note("LiftBan " + who.Name + " " + std::to_string(id) + " " + reason);
    }
    PanelResult EditBan(const PanelActor& who, int64_t id, const std::string& reason,
                        int64_t seconds) override {
        return Note("EditBan " + who.Name + " " + std::to_string(id) + " " + reason + " " +
                    std::to_string(seconds));
    }
    PanelResult ImportBans(const std::string& who, const std::string& csv) override {
        return Note("ImportBans " + who + " " + std::to_string(csv.size()));
    }
    PanelResult ExportBans(const std::string& who, std::string& csv) override {
        csv = "name\r\nMallory\r\n";
        return Note("ExportBans " + who);
    }
    // Both ask first, as when the clock holds a minute at most.
    PanelResult MatchTime(const PanelActor& who, bool more, bool confirmed) override {
        if (!more && !confirmed) return {false, "Not done", "End the match now?"};
        return Note("MatchTime " + who.Name + (more ? " more" : " less"));
    }
    PanelResult ResetGames(const PanelActor& who, bool confirmed) override {
        if (!confirmed) return {false, "Not done", "Reset the games?"};
        return Note("ResetGames " + who.Name);
    }
    PanelResult SaveSettings(const std::string& who, const PanelSettingsChange& change) override {
        if (change.Status) settings.Status = *change.Status;
        if (change.Other) {
            // The store left out stays as it is.
            const std::optional<std::string> store = settings.Other.SharedStore;
            settings.Other = *change.Other;
            if (!settings.Other.SharedStore) settings.Other.SharedStore = store;
        }
        if (change.Notices) settings.Notices = *change.Notices;
        if (change.Bans) settings.Bans = *change.Bans;
        return Note("SaveSettings " + who);
    }
    void RecordLogin(const std::string& who, ActionKind action, const std::string& address,
                     const std::string& why) override {
        logins.push_back(who + " " + ActionName(action) + " " + address + (why.empty() ? "" : ": " + why));
    }
    PanelResult SetAutoMessages(const std::string& who, const PanelAutoMessages& m) override {
        autoMessages = m;
        return Note("SetAutoMessages " + who + " " + std::to_string(m.Lines.size()));
    }
    void SetListener(PanelListener* l) override { listener = l; }

    PanelStatus status;
    std::vector<PanelPlayer> players;
    std::vector<PanelChatLine> chat;
    std::vector<BanEntry> bans;
    int64_t moderatorBanSeconds = 120 * 60;  // as the panel's setting says in the tests
    PanelAutoMessages autoMessages{true, 5, {"Welcome"}};
    PanelSettings settings;
    PlayerActivity activity;
    int64_t activityFrom = -1;
    std::string activityServer = "none asked";
    std::vector<PanelServer> servers{{"QX1secret", "Caf\xE9 server", true}};
    std::vector<std::string> logins;
    HistoryQuery lastQuery;
    std::vector<HistoryRow> adminRows;  // the audit log, newest first; none: one row of words
    std::string searchError;            // set: every search fails so
    // Set: searches the panel asks to be answered later wait in `held` until a test runs them.
    bool holdSearches = false;
    std::vector<std::function<void()>> held;
    std::vector<std::string> actions;
    PanelListener* listener = nullptr;

private:
    PanelResult Note(std::string line) {
        actions.push_back(std::move(line));
        if (listener) listener->AdminActionDone({0, actions.back(), ActionKind::Other, "", "", "", Outcome::Sent, ""});
        return {};
    }
};

}  // namespace tovi::testing
