// The demo's pages in a real browser (WebKitGTK, on the suite's own X display): every page the service
// offers loads without an uncaught script error and shows something, the song lists the account shows
// open with their songs and cover, the discover page's sign-in hint goes once signed in, and the pages of
// the account's data follow it while they stay loaded (the client keeps one page per side-menu row and
// shows it again without loading it): plays, favourites, a renamed list, the account changing. The
// client's script bridge is stood in for here as the client answers it: gateway calls are answered by the
// service's own gateway, and the client's events reach every page that subscribed to them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DemoService.h"
#include "TestPaths.h"

using testsupport::DemoService;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A JSON (and so script) string literal of the text.
std::string jsonText(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    return true;
}

// Reports every uncaught error and unhandled rejection of the page, from before its first script runs.
const char kErrorWatch[] = R"(
window.addEventListener('error', function (e) {
    window.webkit.messageHandlers.pageErrors.postMessage(
        String(e.message) + ' (' + e.filename + ':' + e.lineno + ')');
});
window.addEventListener('unhandledrejection', function (e) {
    window.webkit.messageHandlers.pageErrors.postMessage('unhandled rejection: ' + String(e.reason));
});
)";

class PageBrowser;

// What the client keeps and does behind the bridge, for every page view: the account's token (sent
// with the gateway calls), its favourite songs (as the client syncs them from the service, none while
// signed out), plays logged with the service, and the events the client fires to the pages that
// subscribed to them.
class StandInClient {
public:
    explicit StandInClient(DemoService& demo) : demo_(demo) {}
    ~StandInClient() {
        for (guint source : pending_) g_source_remove(source);
    }
    StandInClient(const StandInClient&) = delete;
    StandInClient& operator=(const StandInClient&) = delete;

    DemoService& demo() { return demo_; }
    const std::string& accessToken() const { return accessToken_; }
    // The token the bridge's gateway calls carry, as the client's do once signed in (no event).
    void setAccessToken(const std::string& token) { accessToken_ = token; }
    // Signed in or out as the client does it: the token kept or dropped, then the account's event (fired
    // as "UserChangedEvent"), with the account's record or with nothing but its name.
    void signIn(const std::string& token);
    void signOut();

    // The answer of the gateway (with the account's token) to an API with this model.
    std::variant<std::string, testsupport::TestGateway::Refusal> gateway(const std::string& api,
                                                                         const std::string& model) {
        return demo_.service().gateway().dataFor(api, model,
                                                 "{\"accessToken\":" + jsonText(accessToken_) + "}");
    }
    // The account's favourite songs as the client syncs them from the service.
    std::set<std::string> favourites();
    // The event to every page that subscribed to it (by the name the client takes the subscription by).
    void fire(const std::string& subscribed, const std::string& fired, const std::string& payload);
    // Runs `then` on the main loop after the delay.
    void later(std::chrono::milliseconds delay, std::function<void()> then);

    void add(PageBrowser* browser) { browsers_.push_back(browser); }
    void remove(PageBrowser* browser) {
        browsers_.erase(std::remove(browsers_.begin(), browsers_.end(), browser), browsers_.end());
    }

private:
    DemoService& demo_;
    std::string accessToken_;
    std::vector<PageBrowser*> browsers_;
    std::set<guint> pending_;
};

// One browser view on the demo's pages, with the bridge answered as the client answers it. The view sits
// in a box of the window, as a page sits in its host window in the client: hiding the box is how the
// client hides a page while another one shows.
class PageBrowser {
public:
    explicit PageBrowser(StandInClient& client) : client_(client), demo_(client.demo()) {
        client_.add(this);
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        // The service's own certificates, as the client trusts them.
        GList* certificates = g_tls_certificate_list_new_from_file(demo_.service().caFile().c_str(), nullptr);
        for (GList* c = certificates; c; c = c->next)
            webkit_web_context_allow_tls_certificate_for_host(context_, G_TLS_CERTIFICATE(c->data),
                                                              "127.0.0.1");
        g_list_free_full(certificates, g_object_unref);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitUserScript* watch =
            webkit_user_script_new(kErrorWatch, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, watch);
        webkit_user_script_unref(watch);
        g_signal_connect(content, "script-message-received::pageErrors", G_CALLBACK(&PageBrowser::onError),
                         this);
        webkit_user_content_manager_register_script_message_handler(content, "pageErrors");

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageBrowser::onPolicy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&PageBrowser::onLoad), this);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 700);
        holder_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(holder_), GTK_WIDGET(view_), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window_), holder_);
        gtk_widget_show_all(window_);
    }
    ~PageBrowser() {
        client_.remove(this);
        gtk_widget_destroy(window_);
        g_object_unref(context_);
    }
    PageBrowser(const PageBrowser&) = delete;
    PageBrowser& operator=(const PageBrowser&) = delete;

    // The page hidden and shown again, as the client does when another side-menu row is chosen and then
    // its own again.
    void hide() { gtk_widget_hide(holder_); }
    void showAgain() { gtk_widget_show(holder_); }

    // The client fires an event to this page when the page subscribed to it.
    void fire(const std::string& subscribedName, const std::string& firedName, const std::string& payload) {
        if (std::find(subscribed.begin(), subscribed.end(), subscribedName) == subscribed.end()) return;
        run("RaRaduri.fireEvent('" + firedName + "' , " + payload + ");");
    }

    // Loads the page (a path of the service) and waits until it finished loading and the script's text
    // of the page is more than blank; false when it never is.
    bool open(const std::string& path) {
        errors.clear();
        finished_ = false;
        webkit_web_view_load_uri(view_, (demo_.service().pageHost() + path).c_str());
        if (!pumpUntil([&] { return finished_; })) return false;
        return pumpUntil([&] { return !run("document.body.innerText.trim()").empty(); },
                         std::chrono::seconds(10));
    }

    // The value of a script expression as text ("" when it fails).
    std::string run(const std::string& script) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                if (JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr)) {
                    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                        char* text = jsc_value_to_string(value);
                        out->text = text;
                        g_free(text);
                    }
                    g_object_unref(value);
                }
                out->done = true;
            },
            &result);
        pumpUntil([&] { return result.done; });
        return result.text;
    }

    // Waits until the expression is true.
    bool waitFor(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return pumpUntil([&] { return run("!!(" + condition + ")") == "true"; }, limit);
    }

    std::vector<std::string> errors;
    // The gateway calls answered, by API, and the events the page subscribed to.
    std::vector<std::string> answered, subscribed;

private:
    static void onError(WebKitUserContentManager*, WebKitJavascriptResult* result, PageBrowser* self) {
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        self->errors.push_back(text);
        g_free(text);
    }
    static void onLoad(WebKitWebView*, WebKitLoadEvent event, PageBrowser* self) {
        if (event == WEBKIT_LOAD_FINISHED) self->finished_ = true;
    }
    static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             PageBrowser* self) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri.rfind("raraduri://", 0) != 0) return FALSE;
        webkit_policy_decision_ignore(decision);
        self->answerBridge(uri);
        return TRUE;
    }

    // "raraduri://module/method?ticket=N&key=value...": gateway calls answered by the service's gateway,
    // the favourites as the client keeps them, plays and favourites changed as the client changes them
    // (then its events), the library's songs (none), and nothing for the calls the client leaves
    // unanswered.
    void answerBridge(const std::string& uri) {
        GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
        if (!parsed) return;
        const std::string call =
            std::string(g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "") + g_uri_get_path(parsed);
        std::map<std::string, std::string> args;
        if (const char* query = g_uri_get_query(parsed)) {
            if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
                GHashTableIter it;
                gpointer key, value;
                g_hash_table_iter_init(&it, params);
                while (g_hash_table_iter_next(&it, &key, &value))
                    args[static_cast<const char*>(key)] = static_cast<const char*>(value);
                g_hash_table_unref(params);
            }
        }
        g_uri_unref(parsed);
        const std::string ticket = args["ticket"];
        std::string answer;
        if (call == "gatu/send") {
            const auto made = client_.gateway(args["api"], args["param"]);
            if (const auto* refusal = std::get_if<testsupport::TestGateway::Refusal>(&made)) {
                run("RaRaduri._handleErrorMessageFromNative({cv_ticket: " + ticket + "}, " +
                    jsonText("{\"code\":" + jsonText(refusal->code) + "}") + ")");
                return;
            }
            answer = std::get<std::string>(made);
            answered.push_back(args["api"]);
            // Songs added to a list: the client tells the pages of that list's songs.
            if (args["api"] == "gatu.ruvarira.music.list.collectservice.addsongs") {
                rapidjson::Document param;
                param.Parse(args["param"].c_str());
                if (param.IsObject() && param.HasMember("listId") && param["listId"].IsString())
                    client_.fire("CollectSongsChangedEvent", "CollectSongsChangedEvent",
                                 std::string(R"({"collectId":)") + param["listId"].GetString() +
                                     R"(,"event":"CollectSongsChangedEvent"})");
            }
        } else if (call == "favorites/songs") {
            std::string ids;
            for (const std::string& id : client_.favourites()) ids += (ids.empty() ? "" : ",") + id;
            answer = R"({"ids":)" + jsonText(ids) + "}";
        } else if (call == "song/getFavoriteIds") {
            const std::set<std::string> favourites = client_.favourites();
            std::string ids;
            std::stringstream asked(args["ids"]);
            for (std::string id; std::getline(asked, id, ',');)
                if (favourites.count(id) != 0) ids += (ids.empty() ? "" : ",") + id;
            answer = R"({"ids":[)" + ids + "]}";
        } else if (call == "song/favorite" || call == "song/unfavorite") {
            // Each song changed with the service, then told to every page that listens.
            const bool favourite = call == "song/favorite";
            std::stringstream ids(args["ids"]);
            std::vector<std::string> changed;
            for (std::string id; std::getline(ids, id, ',');) {
                client_.gateway(favourite ? "gatu.ruvarira.fav.songfavoriteservice.favoritesong"
                                          : "gatu.ruvarira.fav.songfavoriteservice.unfavoritesong",
                                R"({"songId":)" + jsonText(id) + "}");
                changed.push_back(id);
            }
            run("RaRaduri._handleSuccessMessageFromNative({ticket: " + ticket + "}, " +
                jsonText(R"({"succeed":true})") + ")");
            for (const std::string& id : changed)
                client_.fire("SongFavoriteChangedEvent", "SongFavoriteChangedEvent",
                             R"({"event":"SongFavoriteChangedEvent","id":)" + id + R"(,"favorite":)" +
                                 (favourite ? "true" : "false") + "}");
            return;
        } else if (call == "player/play") {
            // The song at the index becomes the current one (every page that listens hears it), and its
            // play is logged with the service a moment later, as the client's play task does it.
            std::vector<std::string> ids;
            std::stringstream list(args["songIds"]);
            for (std::string id; std::getline(list, id, ',');) ids.push_back(id);
            const size_t index = static_cast<size_t>(std::atoi(args["index"].c_str()));
            if (index >= ids.size()) return;
            const std::string songId = ids[index];
            client_.fire(
                "PlayItemChangedEvent", "PlayItemChangedEvent",
                R"({"currentSong":{"duration":1000,"audioId":0,"songId":)" + songId +
                    R"(,"songName":"","artistName":"","albumLogo":""},"event":"PlayItemChangedEvent",)"
                    R"("playlist":"mainlist"})");
            if (!client_.accessToken().empty()) {
                StandInClient& client = client_;
                client_.later(std::chrono::milliseconds(300), [&client, songId] {
                    client.gateway("gatu.ruvarira.playlog.facade.playlogservice.addplaylog",
                                   R"({"songId":)" + jsonText(songId) + R"(,"type":"21","startPoint":"1"})");
                });
            }
            return;
        } else if (call == "event/subscribe") {
            subscribed.push_back(args["eventName"]);
            return;
        } else if (call == "nativeData/imported") {
            answer = "[]";
        } else {
            return;
        }
        run("RaRaduri._handleSuccessMessageFromNative({ticket: " + ticket + "}, " + jsonText(answer) + ")");
    }

    StandInClient& client_;
    DemoService& demo_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* holder_ = nullptr;
    bool finished_ = false;
};

void StandInClient::signIn(const std::string& token) {
    accessToken_ = token;
    fire("UserChangeEvent", "UserChangedEvent",
         std::string(R"({"userId":")") + DemoService::kUserId + R"(","nickName":")" + DemoService::kAccount +
             R"(","event":"UserChangeEvent"})");
}

void StandInClient::signOut() {
    accessToken_.clear();
    fire("UserChangeEvent", "UserChangedEvent", R"({"event":"UserChangeEvent"})");
}

std::set<std::string> StandInClient::favourites() {
    std::set<std::string> ids;
    if (accessToken_.empty()) return ids;
    const auto made = gateway("gatu.ruvarira.fav.songfavoriteservice.syncsongs", R"({"usn":"0"})");
    rapidjson::Document changes;
    changes.Parse(std::get<std::string>(made).c_str());
    for (const auto& change : changes["list"].GetArray()) {
        const std::string id = std::to_string(change["songId"].GetInt64());
        if (change["op"].GetInt() == 1)
            ids.insert(id);
        else
            ids.erase(id);
    }
    return ids;
}

void StandInClient::fire(const std::string& subscribed, const std::string& fired,
                         const std::string& payload) {
    const std::vector<PageBrowser*> browsers = browsers_;
    for (PageBrowser* browser : browsers) browser->fire(subscribed, fired, payload);
}

void StandInClient::later(std::chrono::milliseconds delay, std::function<void()> then) {
    struct Later {
        StandInClient* client;
        std::function<void()> then;
        guint source = 0;
    };
    auto* job = new Later{this, std::move(then)};
    job->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) {
            auto* job = static_cast<Later*>(data);
            job->client->pending_.erase(job->source);
            job->then();
            return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<Later*>(data); });
    pending_.insert(job->source);
}

// The demo account's token, signed in with its password (its digest) as the client does.
std::string signInToTheDemo(DemoService& demo) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const std::string password = DemoService::kPassword;
    EVP_Digest(password.data(), password.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
    const auto made =
        demo.service().gateway().dataFor("gatu.ruvarira.cuser.facade.corvouserservice.login",
                                         R"({"account":"demo","password":")" + hex + R"("})", "{}");
    if (!std::holds_alternative<std::string>(made)) return std::string();
    rapidjson::Document account;
    account.Parse(std::get<std::string>(made).c_str());
    return account["accessToken"].GetString();
}

class ServicePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

    // Waits until the page subscribed to the event (by the name the client takes it by), so that a change
    // made next is not told before the page listens; a page that never does fails on what it shows.
    static void waitForSubscription(PageBrowser& page, const std::string& event) {
        pumpUntil([&] {
            return std::find(page.subscribed.begin(), page.subscribed.end(), event) != page.subscribed.end();
        });
    }
    // A script expression for the song table's rows.
    static std::string rows() { return "document.querySelectorAll('table.songs tbody tr')"; }
    static std::string row(int index) { return rows() + "[" + std::to_string(index) + "]"; }
    // The page's count of songs (its title's second text).
    static std::string songCount() { return "document.querySelector('.title .sub').textContent"; }

    // The lists of a gateway answer's "collects".
    std::vector<std::pair<std::string, std::string>> listsOf(const std::string& api) {
        std::vector<std::pair<std::string, std::string>> lists;
        const auto made = demo.service().gateway().dataFor(api, "{}", "{}");
        rapidjson::Document data;
        data.Parse(std::get<std::string>(made).c_str());
        for (const auto& list : data["collects"].GetArray())
            lists.emplace_back(list["collectId"].GetString(), list["collectName"].GetString());
        return lists;
    }

    DemoService demo{DemoService::Options{}};
    StandInClient client{demo};
    PageBrowser browser{client};
};

// Every address of the client's URL table (with the query its callers add), the scan page and the
// song lists' pages: each loads, shows something, and no script of it fails.
TEST_F(ServicePages, EveryPageLoadsWithoutAScriptError) {
    const auto& song = demo.catalogue().songs().front();
    const std::map<std::string, std::string> queries = {{"LISTDETAIL", "9101"},    {"COMMENT", song.songId},
                                                        {"ARTIST", song.artistId}, {"SEARCH", "Mira"},
                                                        {"ALBUM", song.albumId},   {"LISTEDIT", "9101"}};
    rapidjson::Document table;
    table.Parse(readFile(corvo::testpaths::sourcePath("config/url.json")).c_str());
    ASSERT_TRUE(table.IsObject());
    std::vector<std::string> paths;
    for (const auto& url : table["urls"].GetArray()) {
        const auto query = queries.find(url["name"].GetString());
        paths.push_back(std::string(url["url"].GetString()) + (query == queries.end() ? "" : query->second));
    }
    ASSERT_GE(paths.size(), 14u);
    paths.push_back("/pc/scan.html");
    paths.push_back("/pc/scan.html?t=unknown");
    for (const std::string& path : paths) {
        EXPECT_TRUE(browser.open(path)) << path << ": blank";
        EXPECT_TRUE(browser.errors.empty()) << path << ": " << browser.errors.front();
    }
}

// The account's lists (its own, its favourites, every list the pages offer) open with their title, as
// many songs as the list says it has, and a cover the service serves.
TEST_F(ServicePages, EverySongListOpensWithItsSongsAndCover) {
    std::vector<std::pair<std::string, std::string>> lists;
    for (const char* api : {"gatu.ruvarira.music.list.collectservice.getcollectbyuser",
                            "gatu.ruvarira.fav.favoriteservice.getfavorites",
                            "gatu.ruvarira.music.list.collectservice.getrecommendcollects"})
        for (const auto& list : listsOf(api)) lists.push_back(list);
    ASSERT_FALSE(lists.empty());
    for (const auto& [listId, name] : lists) {
        ASSERT_TRUE(browser.open("/pc/listdetail.html?id=" + listId)) << listId;
        EXPECT_TRUE(browser.errors.empty()) << listId << ": " << browser.errors.front();
        EXPECT_EQ(browser.run("document.querySelector('h1').textContent"), name) << listId;
        EXPECT_NE(browser.run("document.querySelectorAll('table.songs tbody tr').length"), "0") << listId;
        // The cover: shown, loaded from the service.
        EXPECT_TRUE(
            browser.waitFor("document.querySelector('img.cover') && "
                            "document.querySelector('img.cover').complete && "
                            "document.querySelector('img.cover').naturalWidth > 0"))
            << listId << ": " << browser.run("(document.querySelector('img.cover') || {}).src");
    }
    // Each answer's song count is the number of songs its page lists.
    const auto made =
        demo.service().gateway().dataFor("gatu.ruvarira.fav.favoriteservice.getfavorites", "{}", "{}");
    rapidjson::Document favourites;
    favourites.Parse(std::get<std::string>(made).c_str());
    for (const auto& list : favourites["collects"].GetArray()) {
        ASSERT_TRUE(browser.open(std::string("/pc/listdetail.html?id=") + list["collectId"].GetString()));
        EXPECT_EQ(browser.run("String(document.querySelectorAll('table.songs tbody tr').length)"),
                  list["songCount"].GetString());
        EXPECT_EQ(std::string(list["collectLogo"].GetString()).rfind(demo.mediaBase(), 0), 0u)
            << list["collectLogo"].GetString();
    }
}

// The discover page's sign-in hint shows while no one is signed in, goes once the account is (on the
// page's next load, or at once by the client's event), and comes back when it signed out.
TEST_F(ServicePages, DiscoverHidesTheSignInHintWhileSignedIn) {
    const std::string signedInAnswer = "gatu.ruvarira.cuser.facade.corvouserservice.getsignedinuser";
    const std::string banner = "document.querySelector('.banner')";
    auto openDiscover = [&] {
        browser.answered.clear();
        return browser.open("/pc/discover.html") && pumpUntil([&] {
                   return std::find(browser.answered.begin(), browser.answered.end(), signedInAnswer) !=
                          browser.answered.end();
               }) &&
               browser.waitFor(banner);
    };
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "false");

    const std::string token = signInToTheDemo(demo);
    ASSERT_FALSE(token.empty());
    client.setAccessToken(token);
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "true");
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();

    demo.service().gateway().dataFor("gatu.ruvarira.cuser.facade.accountservice.logout", "{}",
                                     "{\"accessToken\":" + jsonText(token) + "}");
    // A token the client kept from an earlier run of the service is still signed in.
    client.setAccessToken("demo-0123456789abcdef");
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "true");
    client.setAccessToken("");
    browser.subscribed.clear();
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "false");

    // Signing in while the page shows: the client tells the page by the event it subscribed to (by the
    // name the client takes, fired under another), with the account's record; signing out, without it.
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(browser.subscribed.begin(), browser.subscribed.end(), "UserChangeEvent") !=
               browser.subscribed.end();
    })) << "subscribed to no change of the account";
    browser.run(
        R"(RaRaduri.fireEvent('UserChangedEvent', '{"userId":"10001","nickName":"demo","event":"UserChangeEvent"}'))");
    EXPECT_EQ(browser.run(banner + ".hidden"), "true");
    browser.run(R"(RaRaduri.fireEvent('UserChangedEvent', '{"event":"UserChangeEvent"}'))");
    EXPECT_EQ(browser.run(banner + ".hidden"), "false");
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();
}

}  // namespace

namespace {

// The recent plays page, left loaded: each song played elsewhere (another page's play button) comes to its
// top, newest first, also when the client logs the play with the service only after it told the pages of
// the new song; the page never loads again.
TEST_F(ServicePages, RecentPlaysFollowThePlaysWithoutALoad) {
    client.setAccessToken(signInToTheDemo(demo));
    ASSERT_TRUE(browser.open("/pc/recent.html"));
    ASSERT_TRUE(browser.waitFor(songCount() + " === '0 首歌曲'")) << browser.run(songCount());
    waitForSubscription(browser, "PlayItemChangedEvent");
    browser.run("window.stillLoaded = 'yes'");

    PageBrowser player{client};
    ASSERT_TRUE(player.open("/pc/discover.html"));
    ASSERT_TRUE(player.waitFor(rows() + ".length >= 3"));
    std::vector<std::string> played;
    for (int index : {2, 0, 1, 2}) {
        const std::string id = player.run(row(index) + ".getAttribute('data-id')");
        player.run(row(index) + ".querySelector('[data-act=play]').click()");
        played.erase(std::remove(played.begin(), played.end(), id), played.end());
        played.insert(played.begin(), id);
        std::string listed;
        for (const std::string& each : played) listed += (listed.empty() ? "" : ",") + each;
        EXPECT_TRUE(browser.waitFor(songCount() + " === '" + std::to_string(played.size()) + " 首歌曲' && " +
                                    "Array.from(" + rows() +
                                    ").map(r => r.getAttribute('data-id')).join() === '" + listed + "'"))
            << "played " << listed << ", listed "
            << browser.run("Array.from(" + rows() + ").map(r => r.getAttribute('data-id')).join()");
    }
    EXPECT_EQ(browser.run("window.stillLoaded"), "yes") << "the page was loaded again";
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();
    EXPECT_TRUE(player.errors.empty()) << player.errors.front();
}

// A song favoured on one page (the chart's ♡) shows at once in the favourites page left loaded, marked;
// no longer favoured there (its ♥), it leaves that page and the chart's mark goes too: neither page loads
// again.
TEST_F(ServicePages, FavouritesFollowOnEveryPageWithoutALoad) {
    client.setAccessToken(signInToTheDemo(demo));
    ASSERT_TRUE(browser.open("/pc/mycollect.html"));
    ASSERT_TRUE(browser.waitFor(songCount() + " === '0 首歌曲'")) << browser.run(songCount());
    waitForSubscription(browser, "SongFavoriteChangedEvent");
    browser.run("window.stillLoaded = 'yes'");

    PageBrowser chart{client};
    ASSERT_TRUE(chart.open("/pc/rank.html"));
    ASSERT_TRUE(chart.waitFor(rows() + ".length >= 2"));
    waitForSubscription(chart, "SongFavoriteChangedEvent");
    chart.run("window.stillLoaded = 'yes'");
    const std::string id = chart.run(row(1) + ".getAttribute('data-id')");
    const std::string chartMark = row(1) + ".querySelector('[data-act=favourite]').textContent";
    chart.run(row(1) + ".querySelector('[data-act=favourite]').click()");
    EXPECT_TRUE(chart.waitFor(chartMark + " === '♥'"));
    EXPECT_TRUE(browser.waitFor(songCount() + " === '1 首歌曲' && " + row(0) +
                                ".getAttribute('data-id') === '" + id + "' && " + row(0) +
                                ".querySelector('[data-act=favourite]').textContent === '♥'"))
        << browser.run(songCount());

    // Unfavoured from the favourites page's own row.
    browser.run(row(0) + ".querySelector('[data-act=favourite]').click()");
    EXPECT_TRUE(browser.waitFor(songCount() + " === '0 首歌曲'")) << browser.run(songCount());
    EXPECT_TRUE(chart.waitFor(chartMark + " === '♡'")) << chart.run(chartMark);
    EXPECT_EQ(browser.run("window.stillLoaded"), "yes") << "the favourites page was loaded again";
    EXPECT_EQ(chart.run("window.stillLoaded"), "yes") << "the chart was loaded again";
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();
    EXPECT_TRUE(chart.errors.empty()) << chart.errors.front();
}

// A list renamed through its edit page (保存), which the client shows in a page of its own: every page that
// shows the list's name and was hidden meanwhile (the client hides a page while another shows) has the new
// name once it is shown again, without a load. No event tells of a rename: the page learns that it shows
// again (WebKit tells it it was hidden, then visible).
TEST_F(ServicePages, ARenamedListShowsItsNewNameWhenItsPageShowsAgain) {
    client.setAccessToken(signInToTheDemo(demo));
    const struct {
        const char* path;
        const char* shows;  // the text that holds the list's name
    } pages[] = {
        {"/pc/listdetail.html?id=9101", "document.querySelector('h1').textContent"},
        {"/pc/mycollect.html", "document.querySelector('.cards').textContent"},
        {"/pc/songlist.html", "document.querySelector('.cards').textContent"},
    };
    PageBrowser editor{client};
    std::string name = "安静的夜晚";
    int renamed = 0;
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        ASSERT_TRUE(browser.open(page.path));
        const std::string shows = std::string("(") + page.shows + " || '')";
        ASSERT_TRUE(browser.waitFor(shows + ".includes(" + jsonText(name) + ")")) << browser.run(shows);
        browser.run("window.stillLoaded = 'yes'");
        browser.hide();
        EXPECT_TRUE(browser.waitFor("document.visibilityState === 'hidden'"))
            << "the page is not told it was hidden";

        name = "改过名的歌单 " + std::to_string(++renamed);
        ASSERT_TRUE(editor.open("/pc/listedit.html?id=9101"));
        ASSERT_TRUE(
            editor.waitFor("document.querySelector('input[type=text]') && "
                           "document.querySelector('input[type=text]').value !== ''"));
        editor.run("document.querySelector('input[type=text]').value = " + jsonText(name));
        editor.run("document.querySelector('button[type=submit]').click()");
        ASSERT_TRUE(
            editor.waitFor("location.pathname.endsWith('/listdetail.html') && "
                           "document.querySelector('h1') && document.querySelector('h1').textContent === " +
                           jsonText(name)))
            << editor.run("location.href");

        browser.showAgain();
        EXPECT_TRUE(browser.waitFor(shows + ".includes(" + jsonText(name) + ")")) << browser.run(shows);
        EXPECT_EQ(browser.run("window.stillLoaded"), "yes") << "the page was loaded again";
        EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();
    }
    EXPECT_TRUE(editor.errors.empty()) << editor.errors.front();
}

// The account signing out while its pages stay loaded: the favourites page empties and the chart's marks
// go; signing in again brings both back. Neither page loads again.
TEST_F(ServicePages, ThePagesFollowTheAccountSigningOutAndIn) {
    const std::string token = signInToTheDemo(demo);
    client.setAccessToken(token);
    PageBrowser chart{client};
    ASSERT_TRUE(chart.open("/pc/rank.html"));
    ASSERT_TRUE(chart.waitFor(rows() + ".length >= 1"));
    const std::string id = chart.run(row(0) + ".getAttribute('data-id')");
    const std::string chartMark = row(0) + ".querySelector('[data-act=favourite]').textContent";
    chart.run(row(0) + ".querySelector('[data-act=favourite]').click()");
    ASSERT_TRUE(chart.waitFor(chartMark + " === '♥'"));
    ASSERT_TRUE(browser.open("/pc/mycollect.html"));
    ASSERT_TRUE(browser.waitFor(songCount() + " === '1 首歌曲'")) << browser.run(songCount());
    waitForSubscription(browser, "UserChangeEvent");
    waitForSubscription(chart, "UserChangeEvent");
    browser.run("window.stillLoaded = 'yes'");
    chart.run("window.stillLoaded = 'yes'");

    client.signOut();
    EXPECT_TRUE(browser.waitFor(songCount() + " === '0 首歌曲'")) << browser.run(songCount());
    EXPECT_TRUE(chart.waitFor(chartMark + " === '♡'")) << chart.run(chartMark);

    client.signIn(token);
    EXPECT_TRUE(browser.waitFor(songCount() + " === '1 首歌曲' && " + row(0) +
                                ".getAttribute('data-id') === '" + id + "'"))
        << browser.run(songCount());
    EXPECT_TRUE(chart.waitFor(chartMark + " === '♥'")) << chart.run(chartMark);
    EXPECT_EQ(browser.run("window.stillLoaded"), "yes") << "the favourites page was loaded again";
    EXPECT_EQ(chart.run("window.stillLoaded"), "yes") << "the chart was loaded again";
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();
    EXPECT_TRUE(chart.errors.empty()) << chart.errors.front();
}

}  // namespace
