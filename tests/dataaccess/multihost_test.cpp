// Several servers in one PostgreSQL connection string, as a failover pair is
// reached: the host lists and the URI a failover manager prints, each value
// given to libpq as one value; which node answered; no password shown.
// Against the test cluster (ORDELLA_TEST_PG) and, where it runs, the pair of
// scripts/pg-ha-test-cluster (ORDELLA_TEST_PG_HA, ORDELLA_TEST_PG_HA_URI).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestDb.h"
#include "dataaccess/Ado.h"

namespace {

using ado::_com_error;

// A loopback port that nothing listens on.
int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

std::string AllTexts(const _com_error& e) {
  return e.Source().str() + "|" + e.Description().str() + "|" + e.ErrorMessage();
}

// "a b" => "a%20b": a URI's userinfo and path with every byte but letters
// and digits percent-encoded.
std::string Encoded(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class MultiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dt::PostgresProperties(&m_props))
      GTEST_SKIP() << "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
    m_host = *m_props.FindAny({"host", "server", "data source"});
    m_port = *m_props.Find("port");
    m_password = *m_props.Find("password");
    m_user = *m_props.FindAny({"user id", "uid", "user name"});
    m_db = *m_props.FindAny({"database", "initial catalog"});
  }

  // The cluster's string with these keys set (a key given "" is removed).
  CString With(std::initializer_list<std::pair<const char*, std::string>> keys) const {
    ado::ConnectionProperties p;
    for (const auto& [k, v] : m_props.items()) {
      bool replaced = false;
      for (const auto& [key, value] : keys) replaced = replaced || k == key;
      if (!replaced) p.Set(k, v);
    }
    for (const auto& [key, value] : keys)
      if (!value.empty()) p.Set(key, value);
    return dt::BuildConnectionString(p);
  }

  std::string Uri(const std::string& authority, const std::string& query = "", bool password = true) const {
    return "postgresql://" + Encoded(m_user) + (password ? ":" + Encoded(m_password) : "") + "@" + authority + "/" +
           Encoded(m_db) + query;
  }

  ado::ConnectionProperties m_props;
  std::string m_host, m_port, m_password, m_user, m_db;
};

// Every form reaches the one server that listens, and says which it is.
TEST_F(MultiHost, EachFormReachesTheServerThatListensAndNamesIt) {
  const std::string closed = std::to_string(ClosedPort());
  const std::string here = m_host + ":" + m_port;
  const struct {
    const char* what;
    CString text;
  } kCases[] = {
      {"host list, the first closed", With({{"host", m_host + "," + m_host}, {"port", closed + "," + m_port}})},
      {"server list with target session attrs", With({{"host", ""},
                                                      {"server", m_host + "," + m_host},
                                                      {"port", closed + "," + m_port},
                                                      {"target session attrs", "read-write"}})},
      {"URI in Data Source", With({{"host", ""},
                                   {"port", ""},
                                   {"password", ""},
                                   {"user id", ""},
                                   {"database", ""},
                                   {"data source", Uri(m_host + ":" + closed + "," + here)}})},
      {"URI with a query, its password from the string's own key",
       With({{"host", Uri(m_host + ":" + closed + "," + here, "?target_session_attrs=read-write", false)},
             {"port", ""},
             {"user id", ""},
             {"database", ""}})},
  };
  for (const auto& c : kCases) {
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    try {
      conn->Open(c.text, "", "", ado::adOptionUnspecified);
    } catch (const _com_error& e) {
      ADD_FAILURE() << c.what << ": " << e.Description().GetString();
      continue;
    }
    EXPECT_EQ(conn->GetServerAddress(), here.c_str()) << c.what;
    // Several servers listed, and this one commits without a standby.
    EXPECT_EQ(conn->GetSynchronousStandby(), 0) << c.what;
    conn->Close();
    EXPECT_TRUE(conn->GetServerAddress().IsEmpty()) << c.what;
  }
}

// A value is one value: a conninfo text in Host or a URI's query names no
// other server, and a bad URI is refused without showing its password.
TEST_F(MultiHost, AValueNeverBringsOtherKeywordsNorShowsThePassword) {
  const std::string closed = std::to_string(ClosedPort());
  const struct {
    const char* what;
    CString text;
  } kCases[] = {
      // Were it read as conninfo, it would reach the cluster.
      {"conninfo in Host", With({{"host", "host=" + m_host + " port=" + m_port}, {"port", closed}})},
      {"conninfo in Data Source",
       With({{"host", ""}, {"data source", "host=" + m_host + " port=" + m_port}, {"port", closed}})},
      {"URI naming a closed port", With({{"host", Uri(m_host + ":" + closed)}, {"port", ""}})},
      {"URI with a bad escape", With({{"host", Uri(m_host + ":" + m_port) + "%zz"}, {"port", ""}})},
      {"URI with an unknown parameter", With({{"host", Uri(m_host + ":" + m_port, "?no_such_keyword=1")}})},
  };
  dt::TraceCapture traces;
  for (const auto& c : kCases) {
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    const _com_error e = dt::Raised([&] { conn->Open(c.text, "", "", ado::adOptionUnspecified); });
    EXPECT_EQ(ado::kErrConnection, e.Error()) << c.what << ": " << e.Description().GetString();
    EXPECT_EQ(std::string::npos, AllTexts(e).find(m_password)) << c.what << ": " << AllTexts(e);
    EXPECT_EQ(std::string::npos, AllTexts(e).find(Encoded(m_password))) << c.what << ": " << AllTexts(e);
  }
  EXPECT_EQ(std::string::npos, traces.text().find(m_password));
}

// The pair: both forms reach its primary, which waits for its standby.
TEST(FailoverPair, BothFormsReachThePrimaryAndSeeItsStandby) {
  const char* list = std::getenv("ORDELLA_TEST_PG_HA");
  const char* uri = std::getenv("ORDELLA_TEST_PG_HA_URI");
  if (!list || !*list || !uri || !*uri)
    GTEST_SKIP() << "ORDELLA_TEST_PG_HA is not set: start a pair with scripts/pg-ha-test-cluster start";
  const CString texts[] = {list, CString("Provider=PostgreSQL;Data Source=") + ado::QuoteConnectionValue(uri).c_str()};
  CString primary;
  for (const CString& text : texts) {
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    conn->Open(text, "", "", ado::adOptionUnspecified);
    if (primary.IsEmpty()) primary = conn->GetServerAddress();
    EXPECT_EQ(conn->GetServerAddress(), primary);
    EXPECT_EQ(conn->GetSynchronousStandby(), 1);
    EXPECT_EQ(conn->ReadProgress("multihosttest"), 0);
    EXPECT_TRUE(conn->IsLastCommitConfirmed());
    conn->Close();
  }
  // Its nodes listed the other way round, without session attributes: a
  // writer still reaches the primary, a reader the first node listed.
  ado::ConnectionProperties p;
  CString why;
  ASSERT_TRUE(ado::ParseConnectionString(list, p, why));
  const std::string ports = *p.Find("port");
  const size_t comma = ports.find(',');
  ASSERT_NE(comma, std::string::npos);
  const std::string first = ports.substr(comma + 1);
  ado::ConnectionProperties swapped;
  for (const auto& [k, v] : p.items())
    if (k != "target session attrs") swapped.Set(k, k == "port" ? first + "," + ports.substr(0, comma) : v);
  for (const bool reader : {false, true}) {
    if (reader) swapped.Set("mode", "Read");
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    conn->Open(dt::BuildConnectionString(swapped), "", "", ado::adOptionUnspecified);
    const CString host(p.Find("host")->substr(0, p.Find("host")->find(',')));
    EXPECT_EQ(conn->GetServerAddress(), reader ? host + ":" + first.c_str() : primary)
        << (reader ? "reader" : "writer");
    conn->Close();
  }
}

}  // namespace
