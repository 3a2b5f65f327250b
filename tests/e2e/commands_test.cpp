// What a person at the terminal sees of ipcap's commands (query, io, record
// conventions, report) and of camsim run by hand.
#include <filesystem>

#include "e2e_camera.h"

namespace {

using namespace e2e;

const std::string kByUrl =
    "{IPCAP} record {LIB} --url rtsp://127.0.0.1:{RTSP} --http-port {HTTP} --out {OUT}";

CameraSetup Fixture(const std::string& name, camsim::AuthMode auth = camsim::AuthMode::kNone) {
  return [=](CameraOptions& o) {
    o.cgi.fixture = name;
    o.cgi.auth = auth;
  };
}

std::function<void(Camera&, const Outcome&)> StartsWith(const std::string& text) {
  return
      [text](Camera&, const Outcome& run) { EXPECT_EQ(run.text.rfind(text, 0), 0u) << run.text; };
}

TEST(Commands, QueryAndIo) {
  // Basic credentials are unit_camera's HttpSenderTest cases and what
  // abi_host_stream streams with.
  const std::string query = "{IPCAP} query {LIB} --port {HTTP} --user admin --password ";
  std::vector<Row> rows = {
      {"query-digest",
       Fixture("siqura_ntsc_h264", camsim::AuthMode::kDigest),
       {Step(query + "admin")
            .Has({"model:        Siqura BC 820 HD\n", "codecs:       H.264, MPEG-4, MJPEG\n",
                  "inputs:       2\n", "  1280x960       1280    960      66 ms\n",
                  "  1 Video standard     1 "}),
        Step(query + "x", 1).Has({"ipcap: query failed", "!model:"}),
        // A script reading stdout learns why too.
        Step(query + "x --json 2>/dev/null", 1)
            .Facts(StartsWith("{\"error\": {\"message\": \"query failed"))}}};
  const std::string io = "{IPCAP} io {LIB} --port {HTTP} ";
  rows.push_back(
      {"io",
       Fixture("siqura_ntsc_h264"),  // two inputs, two outputs
       {// Starting the I/O object opens every output first; repeats are skipped.
        Step(io +
             "--outputs 2 --seconds 2 --set 0=closed --set 0=closed --set 1=closed --set 0=open")
            .Facts([](Camera& camera, const Outcome&) {
              EXPECT_EQ(
                  camera.http.Io().Outputs(),
                  (std::vector<std::string>{"Output.O0.Active=open", "Output.O1.Active=open",
                                            "Output.O0.Active=closed", "Output.O1.Active=closed",
                                            "Output.O0.Active=open"}));
            }),
        Step(io + "--outputs 2 --seconds 1 --set 5=closed", 1)
            .Has({"ipcap: output 5 does not exist"}),
        Step(io + "--outputs 2 --set 0=ajar", 2).Has({"--set wants N=open or N=closed"}),
        Step(io + "--json --outputs 2 --seconds 1 --set 1=closed")
            .Has(
                {"\"event\": \"output\", \"output\": 1, \"state\": \"closed\", \"queued\": true}\n",
                 "\"event\": \"summary\", \"inputChanges\": 0, \"failures\": 0}\n"}),
        // The CGI numbers inputs from 1; camsim's control endpoint from 0,
        // as ipcap does.
        Step(io + "--watch --inputs 2 --outputs 0 --seconds 7")
            .Has({"ipcap: 3 input change(s), 0 I/O failure(s)", "!input 0 active\n"})
            .Once({".*input 1 active"})
            .During([](Camera& camera) {
              std::this_thread::sleep_for(std::chrono::milliseconds(2500));
              EXPECT_EQ(Exec("curl -s 'http://127.0.0.1:" + std::to_string(camera.httpPort) +
                             "/camsim/input?input=1&state=active'")
                            .text,
                        "input 1 active (Input2)\n");
            })}});
  RunRows(rows);
}

TEST(Commands, RecordConventions) {
  Row usage{"usage", nullptr, {}};
  for (const auto& [args, why] : std::vector<std::pair<std::string, std::string>>{
           {"record --format avi", "--format"},
           {"record --url http://127.0.0.1/", "begins with rtsp://"},
           {"record --url rtsp://127.0.0.1:99999/", "bad RTSP port"},
           {"record --url rtsp://127.0.0.1/ --address 127.0.0.1", "not both"},
           {"record --out - --streams 2", "--out - writes one stream"},
           {"record -q -v", "exclude each other"},
           {"record --param x=1", "--param index"},
           {"record --seconds -1", "--seconds"},
           {"io --json", "io needs --watch or --set"},
           {"report", "DIR"},
           {"nosuchcommand", "unknown command"}}) {
    const bool record = args.rfind("record", 0) == 0 && args.find("--out") == std::string::npos;
    usage.steps.push_back(Step("{IPCAP} " + args + (record ? " --out {OUT}" : ""), 2)
                              .Has({why})
                              .Facts([](Camera&, const Outcome&) {
                                EXPECT_FALSE(std::filesystem::exists(OutDir("usage")));
                              }));
  }
  usage.steps.push_back(Step("{IPCAP} record --version").Facts(StartsWith("ipcap ")));
  usage.steps.push_back(Step("{IPCAP} record --help").Has({"Exit codes: 0 ok, 1 runtime failure"}));

  // A killed run's index and media hold the same frames (but the one being
  // written), and both outlive a refused run and a failed one.
  std::string media, index;
  const std::string keep = OutDir("keep");
  const Row killed{
      "keep",
      nullptr,
      {Step(kByUrl + " --seconds 60 & pid=$!; sleep 5; kill -9 $pid; wait $pid", 128 + 9)
           .Facts([&](Camera&, const Outcome&) {
             media = ReadFile(keep + "/stream0.mkv");
             index = ReadFile(keep + "/stream0.index");
             const size_t indexed = ReadIndex(keep + "/stream0.index").size();
             ASSERT_GT(indexed, 0u);
             const Outcome decoded = Exec(
                 "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                 keep + "/stream0.mkv");
             EXPECT_GE(std::atoi(decoded.text.c_str()) + 1, int(indexed)) << decoded.text;
           }),
       Step(kByUrl + " --seconds 3 --json 2>/dev/null", 1)
           .Has({"stream0.mkv exists; -y/--overwrite"})
           .Facts([](Camera& camera, const Outcome& run) {
             StartsWith("{\"error\": {\"message\": ")(camera, run);
             camera.rtsp->Stop();  // for the next step: the streaming service is gone
           }),
       // Even with -y the old recording stays until a frame arrives, and
       // --timeout gives up well before --seconds. Under -q ipcap's own
       // errors still show, its progress and the driver's information do not.
       Step(kByUrl + " -y -q --seconds 60 --timeout 4", 1)
           .Has({"ipcap: no frame for 4 s (--timeout); giving up", "![info ", "! frames, 0.0 fps"})
           .Facts([&](Camera&, const Outcome& run) {
             EXPECT_LT(run.ms, 30000);
             EXPECT_EQ(ReadFile(keep + "/stream0.mkv"), media);
             EXPECT_EQ(ReadFile(keep + "/stream0.index"), index);
           })}};

  // stdout and stderr closed after two lines, as in `ipcap record | head -2`:
  // the recording goes on to the end and its report opens in a browser,
  // whose script counts the charts it parsed.
  const Row piped{
      "piped",
      nullptr,
      {Step("bash -c '" + kByUrl + " --seconds 5 2>&1 | head -2 >/dev/null; exit ${PIPESTATUS[0]}'")
           .Facts([](Camera& camera, const Outcome&) {
             ExpectAllSent(ReadIndex(OutDir("piped/stream0.index")).size(), camera);
           }),
       Step("{IPCAP} report {OUT}"),
       Step("chromium --headless --no-sandbox --disable-gpu --dump-dom file://{OUT}/report.html "
            "2>/dev/null",
            kAnyStatus)
           .Has({"data-charts=\"5\"", "<svg class=\"chart\" id=\"frame-rate",
                 "<svg class=\"chart\" id=\"bit-rate", "<svg class=\"chart\" id=\"arrival-delay",
                 "<svg class=\"chart\" id=\"lost-frames",
                 "<svg class=\"chart\" id=\"frame-intervals", "is online</td>"})}};

  // Two cameras by URL: the first one's password in its URL with a percent
  // escape, the second's from the environment; stdout holds only the JSON.
  const CameraSetup digest = [](CameraOptions& o) {
    o.cgi.auth = camsim::AuthMode::kDigest;
    o.cgi.password = "s3cret";
  };
  Camera second(digest);
  const Row several{
      "several",
      digest,
      {Step("IPCAP_PASSWORD=s3cret {IPCAP} record {LIB} --seconds 4 --json --out {OUT} --camera "
            "rtsp://admin:s3%63ret@127.0.0.1:{RTSP}/any?http-port={HTTP} --camera rtsp://admin@"
            "127.0.0.1:" +
            std::to_string(second.rtsp->Port()) +
            "/any?http-port=" + std::to_string(second.httpPort) + " 2>/dev/null")
           .Has({"\"exitCode\": 0}"})
           .Facts([&second](Camera& first, const Outcome& run) {
             StartsWith("{\"cameras\": [")(first, run);
             EXPECT_GT(ReadIndex(OutDir("several/cam0/stream0.index")).size(), 10u);
             EXPECT_GT(ReadIndex(OutDir("several/cam1/stream0.index")).size(), 10u);
             EXPECT_EQ(first.rtsp->Stats().plays, 1u);
             EXPECT_EQ(second.rtsp->Stats().plays, 1u);
           })}};
  RunRows({usage, killed, piped, several});
}

// camsim by hand: its options are checked before it starts, a busy port is
// refused (not shared, taking half the first one's clients), what it prints
// is enough to record from it, and a player asking for RTP on the RTSP
// connection gets every codec's frames there, its session ending with it.
TEST(Commands, Camsim) {
  const std::string camsim = "timeout 10 {CAMSIM} ";
  RunRows(
      {{"camsim",
        nullptr,
        {Step(camsim + "--rtp-loss 2", 2).Has({"--rtp-loss"}),
         Step(camsim + "--rtp-duplicate -0.5", 2).Has({"--rtp-duplicate"}),
         Step(camsim + "--media-dir /nonexistent/media", 2).Has({"/nonexistent/media"}),
         Step(camsim + "--clip /nonexistent/clip.h264", 2).Has({"/nonexistent/clip.h264"}),
         Step(camsim + "--auth kerberos", 2).Has({"--auth"}),
         Step(camsim + "--http-port {HTTP}", 1).Has({"cannot listen on 127.0.0.1:{HTTP}"}),
         Step("log={WORK}/camsim-urls.log; : >$log; timeout -s INT 20 {CAMSIM} --media-dir {MEDIA} "
              ">$log 2>&1 & pid=$!; for i in $(seq 100); do grep -q 'ipcap record' $log && "
              "break; sleep 0.1; done; cat $log; curl -s \"http://127.0.0.1:$(awk '/http "
              "port/ {print $4}' $log)/siqura-cgi/admin/param.cgi?action=list\" | grep "
              "RTSP.Port; kill -INT $pid; wait $pid",
              kAnyStatus)
             .Has({"ipcap record --address 127.0.0.1 --port "})
             .Facts([](Camera&, const Outcome& run) {
               const size_t at = run.text.find("camsim: rtsp port ");
               ASSERT_NE(at, std::string::npos) << run.text;
               const std::string rtsp = std::to_string(std::atoi(run.text.c_str() + at + 18));
               for (const std::string& part :
                    {"rtsp://127.0.0.1:" + rtsp + "/h264", "--param 2=" + rtsp + " --codec h264",
                     "root.Network.RTSP.Port=" + rtsp}) {
                 EXPECT_NE(run.text.find(part), std::string::npos) << part << "\n" << run.text;
               }
             }),
         Step("for s in h264 jpeg mpeg4; do timeout 20 ffmpeg -nostdin -loglevel error "
              "-rtsp_transport tcp -i rtsp://127.0.0.1:{RTSP}/$s -frames:v 15 -c copy -f "
              "framemd5 - | grep -c '^0,'; done")
             .Facts([](Camera& camera, const Outcome& run) {
               EXPECT_EQ(run.text, "15\n15\n15\n");
               bool askedForTcp = false;
               for (const std::string& request : camera.rtsp->Requests()) {
                 askedForTcp |=
                     request.rfind("SETUP", 0) == 0 &&
                     request.find("RTP/AVP/TCP;unicast;interleaved=0-1") != std::string::npos;
               }
               EXPECT_TRUE(askedForTcp);
               EXPECT_EQ(camera.rtsp->Stats().plays, 3u);
               EXPECT_EQ(camera.rtsp->Stats().teardowns, 3u);
               EXPECT_GE(camera.rtsp->Stats().framesSent, 45u);
             })}}});
}

}  // namespace
