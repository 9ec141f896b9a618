/*
 * Covers the way to the server and back: encoding the tracker report into the list URL, parsing
 * the answer, and turning transport, status and format problems into user-facing texts. Most tests
 * drive TaskListClient with a scripted HTTP fake that records the URLs asked for. The last test
 * runs the real HTTP client against a server on the loopback address. An HttpGet carries the stage
 * a request reached, and that stage decides which failure text is used.
 */
#include "yat_p2p/task_list_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "worker_fakes.h"

namespace yat::p2p {
namespace {

// Has unknown keys at two levels, which the parser must skip, and leaves out dir and min_disk so
// that their defaults can be checked.
const std::string kGoodAnswer =
    R"({"code":1,"msg":"ok","time":"2026-01-01 10:00:00","extra":{"a":[1]},"data":{"speed_up":5,"speed_down":6,
    "file_list":[{"name":"a.bin","hash":"h1","torrent":"http://t/a.torrent","order":-4,"x":null}]}})";

TEST(TrackerReport, JsonAndQueryEncoding) {
    std::vector<TrackerReport> reports = {
        {"udp://t.test:1/announce", 4294967295u, "q\" b\\ n\n t\t 中 /\x01\x7f"},
        {"http://u", 0, ""},
    };
    const std::string json = tracker_report_json(reports);
    EXPECT_EQ(json,
              "[{\"url\":\"udp://t.test:1/announce\",\"failures\":4294967295,\"last_error\":\"q\\\" b\\\\ n\\n t\\t "
              "中 /\\u0001\x7f\"},{\"url\":\"http://u\",\"failures\":0,\"last_error\":\"\"}]");
    // This is form encoding: a space becomes a plus sign, and the star, hyphen, dot and underscore
    // stay, but the tilde is encoded. The Chinese character turns into its three UTF-8 bytes.
    EXPECT_EQ(form_urlencode("a b*-._~/中"), "a+b*-._%7E%2F%E4%B8%AD");
}

TEST(TrackerReport, PairJoinsTheQueryBeforeTheFragment) {
    // An existing query gets an ampersand, but a bare question mark with nothing after it does
    // not. The fragment stays at the end, since anything added behind it would not be part of the
    // query.
    const std::pair<std::string, std::string> rows[] = {
        {"http://s.test/list", "http://s.test/list?k=v+1"},
        {"http://s.test/list?a=1", "http://s.test/list?a=1&k=v+1"},
        {"http://s.test/list?", "http://s.test/list?k=v+1"},
        {"http://s.test/list#frag", "http://s.test/list?k=v+1#frag"},
        {"http://s.test/list?a#f", "http://s.test/list?a&k=v+1#f"},
    };
    for (const auto& [url, expected] : rows) EXPECT_EQ(*with_query_pair(url, "k", "v 1"), expected) << url;
}

TEST(ApiResponse, ReadsAndRefuses) {
    auto ok = parse_api_response(kGoodAnswer);
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->data.file_list.size(), 1u);
    const FileConfig& f = ok->data.file_list[0];
    // The order may be negative, whereas a negative min_disk or speed is refused below.
    EXPECT_EQ(f.order, -4);
    EXPECT_EQ(f.dir, "");
    EXPECT_EQ(f.min_disk, 0u);
    EXPECT_EQ(ok->data.speed_down, 6u);

    // Each refusal and the fragment of the reader's text that names it.
    const std::pair<std::string, std::string> bad[] = {
        {"", "EOF while parsing a value"},
        {"<html></html>", "expected value"},
        {R"({"code":1.0,"msg":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}})", "floating point `1.0`, expected code"},
        {R"({"code":1,"msg":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}})", "missing field `time`"},
        {R"({"code":1,"msg":"","time":"","data":null})", "expected struct ApiData"},
        {R"({"code":1,"msg":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}} x)", "trailing characters"},
        {R"({"code":1,"msg":"","time":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}})", "duplicate field `time`"},
        {R"({"code":1,"msg":"","time":"","data":{"speed_up":-1,"speed_down":0,"file_list":[]}})", "negative value for `speed_up`"},
        {R"({"code":1,"msg":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[{"name":"a","hash":"h"}]}})", "missing field `torrent`"},
        {R"({"code":1,"msg":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[{"name":"a","hash":"h","torrent":"t","min_disk":-1}]}})", "negative value for `min_disk`"},
        {R"({"code":1,"msg":"","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[{"name":"a","hash":"h","torrent":"t","dir":null}]}})", "invalid type: null, expected a string"},
    };
    // The table draws some fine lines: 1.0 is no integer for code, and a null dir is refused
    // although leaving dir out is allowed.
    for (const auto& [text, fragment] : bad) {
        auto r = parse_api_response(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().find(fragment), std::string::npos) << text << " -> " << r.error();
    }
}

// The script is declared before http because members are initialized in that order and http is
// built from it. Tests change the script and read its log while the client uses the fake.
struct ClientRig {
    std::shared_ptr<fakes::HttpScript> script = std::make_shared<fakes::HttpScript>();
    fakes::FakeHttp http{script};
};

TEST(TaskListClient, FailureTexts) {
    struct Row {
        HttpGet reply;
        std::string text;
    };
    // Every reply carries the error "cause", even the finished ones. An expected text without it
    // shows that a completed request is judged by its status and body.
    auto reply = [](HttpGet::Stage stage, long status, std::string body) {
        HttpGet g;
        g.stage = stage;
        g.status = status;
        g.body = std::move(body);
        g.error = "cause";
        return g;
    };
    // The 503 row has a perfectly good body, so the status must be checked before the content. The
    // answer with code 0 parses well but is still a failure, and its msg is passed on. The last
    // row is one byte over the limit.
    const Row rows[] = {
        {reply(HttpGet::Stage::NoHead, 0, ""), "请求 P2P 配置接口失败: cause"},
        {reply(HttpGet::Stage::Done, 404, ""), "P2P 配置接口返回 HTTP 错误: HTTP status 404"},
        {reply(HttpGet::Stage::Done, 503, kGoodAnswer), "P2P 配置接口返回 HTTP 错误: HTTP status 503"},
        {reply(HttpGet::Stage::Body, 200, ""), "P2P 配置接口 JSON 格式错误: cause"},
        {reply(HttpGet::Stage::Done, 200, ""), "P2P 配置接口 JSON 格式错误"},
        {reply(HttpGet::Stage::Done, 200,
               R"({"code":0,"msg":"维护中","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}})"),
         "P2P 配置接口返回失败: 维护中"},
        {reply(HttpGet::Stage::Done, 200, std::string(kMaxTaskListBytes + 1, ' ')), "P2P 配置接口 JSON 格式错误: too large"},
    };
    for (const Row& row : rows) {
        ClientRig rig;
        rig.script->answer = [&](const std::string&) { return row.reply; };
        TaskListClient client("http://s.test/list", rig.http);
        auto got = client.fetch_task_list({});
        ASSERT_FALSE(got) << row.text;
        EXPECT_TRUE(got.failure().full_text().starts_with(row.text)) << got.failure().full_text();
    }
}

TEST(TaskListClient, QueryCarriesTheReportOnlyWhenThereIsOne) {
    ClientRig rig;
    rig.script->answer = [](const std::string&) { return fakes::ok_body(kGoodAnswer); };
    // The scheme and host are sent in lower case and the default port 80 is dropped, while the
    // path, query and fragment are kept.
    TaskListClient client("HTTP://S.test:80/list?x=1#f", rig.http);
    ASSERT_TRUE(client.fetch_task_list({}));
    // With one failure to report, the JSON is form-encoded into an extra pair placed before the
    // fragment. The empty report above adds nothing to the URL.
    ASSERT_TRUE(client.fetch_task_list({{"udp://t/announce", 2, "a b"}}));
    EXPECT_EQ(rig.script->asked[0], "http://s.test/list?x=1#f");
    EXPECT_EQ(rig.script->asked[1],
              "http://s.test/list?x=1&tracker_report=%5B%7B%22url%22%3A%22udp%3A%2F%2Ft%2Fannounce%22%2C%22failures%22%"
              "3A2%2C%22last_error%22%3A%22a+b%22%7D%5D#f");
}

TEST(TaskListClient, TorrentDownloadTexts) {
    ClientRig rig;
    rig.script->answer = [](const std::string& url) {
        HttpGet g;
        if (url.ends_with("/empty")) return fakes::ok_body("");
        if (url.ends_with("/gone")) {
            g.status = 410;
        } else if (url.ends_with("/big")) {
            // One byte over the limit, which must be told apart from a failed connection or a bad
            // status.
            return fakes::ok_body(std::string(kMaxTorrentBytes + 1, 'x'));
        } else {
            g.stage = HttpGet::Stage::NoHead;
            g.error = "refused";
        }
        return g;
    };
    TaskListClient client("http://s.test/list", rig.http);
    // An empty body counts as a successful download at this level; the client does not look at the
    // content.
    EXPECT_EQ(*client.download_torrent_file("http://t.test/empty"), "");
    EXPECT_EQ(client.download_torrent_file("no url").failure().message, "下载种子失败: no url");
    EXPECT_EQ(client.download_torrent_file("http://t.test/x").failure().full_text(), "下载种子失败: http://t.test/x: refused");
    // The server did answer here, so the text speaks of an HTTP error and not of a failed
    // download.
    EXPECT_EQ(client.download_torrent_file("http://t.test/gone").failure().full_text(),
              "种子地址返回 HTTP 错误: http://t.test/gone: HTTP status 410");
    EXPECT_EQ(client.download_torrent_file("http://t.test/big").failure().message, "读取种子内容失败");
    EXPECT_EQ(rig.script->asked.size(), 4u);  // "no url" never reached the client
}

// The live client against a loopback server: caps, statuses and schemes.
TEST(LiveHttpGetter, CapsStatusesAndSchemes) {
    httplib::Server server;
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Redirects to another scheme, which the client must refuse. The route after it redirects to a
    // relative path on the same server, which must be followed.
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "file:///etc/passwd");
    });
    server.Get("/to-small", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/small");
    });
    server.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    // A chunked answer does not announce its length, so the limit can take effect only by counting
    // bytes as they arrive. The body is 8 blocks of 4096, 32768 bytes in all.
    server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            std::string block(4096, 'x');
            for (int i = 0; i < 8; ++i) sink.write(block.data(), block.size());
            sink.done();
            return true;
        });
    });
    // The port is bound before the thread starts, so its number is known here, and the loop below
    // holds back the requests until the server is running.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::string error;
    auto http = make_live_http_getter(error);
    ASSERT_TRUE(http) << error;
    HttpGet got = http->get(base + "/small", 100);
    EXPECT_EQ(got.stage, HttpGet::Stage::Done);
    EXPECT_EQ(got.body, "hello");
    EXPECT_EQ(http->get(base + "/agent", 100).body, "yat_p2p/0.1.0");
    EXPECT_EQ(http->get(base + "/to-small", 100).body, "hello");
    got = http->get(base + "/missing", 100);
    EXPECT_EQ(got.status, 404);
    // "hello" has 5 bytes and the cap is 4. The headers arrived, so the failure belongs to the
    // body stage.
    EXPECT_EQ(http->get(base + "/small", 4).stage, HttpGet::Stage::Body);
    // A cap of 10000 is passed in the third block, while 40000 leaves room for the whole body.
    EXPECT_EQ(http->get(base + "/chunked", 10000).stage, HttpGet::Stage::Body);
    EXPECT_EQ(http->get(base + "/chunked", 40000).body.size(), 32768u);
    // Both refused schemes end at the stage before any headers, even though in this first case the
    // redirect itself was received.
    EXPECT_EQ(http->get(base + "/to-file", 100).stage, HttpGet::Stage::NoHead);
    EXPECT_EQ(http->get("ftp://127.0.0.1/x", 100).stage, HttpGet::Stage::NoHead);
    // Stopping comes first, because listen_after_bind() keeps the thread busy until then and
    // join() would wait forever.
    server.stop();
    serving.join();
}

}  // namespace
}  // namespace yat::p2p
