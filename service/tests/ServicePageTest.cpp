// The demo's pages in a real browser (WebKitGTK, on the suite's own X display): every page the service
// offers loads without an uncaught script error and shows something, the song lists the account shows
// open with their songs and cover, and the discover page's sign-in hint goes once signed in. The
// client's script bridge is stood in for here: gateway calls are answered by the service's own gateway.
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
#include <map>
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

// One browser view on the demo's pages, with the bridge answered as the client answers it.
class PageBrowser {
public:
    explicit PageBrowser(DemoService& demo) : demo_(demo) {
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        // The service's own certificates, as the client trusts them.
        GList* certificates = g_tls_certificate_list_new_from_file(demo.service().caFile().c_str(), nullptr);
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
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    ~PageBrowser() {
        gtk_widget_destroy(window_);
        g_object_unref(context_);
    }
    PageBrowser(const PageBrowser&) = delete;
    PageBrowser& operator=(const PageBrowser&) = delete;

    // The access token the bridge's gateway calls carry, as the client's do once signed in.
    void setAccessToken(const std::string& token) { accessToken_ = token; }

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
    // the favourites' ids and the library's songs (none), and nothing for the calls the client leaves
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
            const std::string header = "{\"accessToken\":" + jsonText(accessToken_) + "}";
            const auto made = demo_.service().gateway().dataFor(args["api"], args["param"], header);
            if (const auto* refusal = std::get_if<testsupport::TestGateway::Refusal>(&made)) {
                run("RaRaduri._handleErrorMessageFromNative({cv_ticket: " + ticket + "}, " +
                    jsonText("{\"code\":" + jsonText(refusal->code) + "}") + ")");
                return;
            }
            answer = std::get<std::string>(made);
            answered.push_back(args["api"]);
        } else if (call == "favorites/songs") {
            answer = R"({"ids":""})";
        } else if (call == "song/getFavoriteIds") {
            answer = R"({"ids":[]})";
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

    DemoService& demo_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool finished_ = false;
    std::string accessToken_;
};

class ServicePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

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
    PageBrowser browser{demo};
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
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    rapidjson::Document account;
    account.Parse(std::get<std::string>(made).c_str());
    const std::string token = account["accessToken"].GetString();
    browser.setAccessToken(token);
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "true");
    EXPECT_TRUE(browser.errors.empty()) << browser.errors.front();

    demo.service().gateway().dataFor("gatu.ruvarira.cuser.facade.accountservice.logout", "{}",
                                     "{\"accessToken\":" + jsonText(token) + "}");
    // A token the client kept from an earlier run of the service is still signed in.
    browser.setAccessToken("demo-0123456789abcdef");
    ASSERT_TRUE(openDiscover());
    EXPECT_EQ(browser.run(banner + ".hidden"), "true");
    browser.setAccessToken("");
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
