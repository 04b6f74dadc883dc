// The database layer's rules that need no server: placeholders numbered for
// PostgreSQL, SQLSTATEs and SQLite codes as faults, a server's name in
// messages, and the text both back ends refuse.
#include "nao_kinora_console/db/pg_connection.h"
#include "nao_kinora_console/db/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{
using namespace nao_kinora_console;

TEST(SqlRules, PlaceholdersNumberedOutsideQuotesAndComments)
{
  const struct
  {
    const char* sql;
    const char* numbered;
    int count;
  } cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"INSERT INTO t VALUES (?, ?, ?)", "INSERT INTO t VALUES ($1, $2, $3)", 3},
      {"SELECT '?', ? FROM t WHERE a = 'it''s ?' AND b = ?", "SELECT '?', $1 FROM t WHERE a = 'it''s ?' AND b = $2", 2},
      {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1", 1},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
      {"SELECT /* a /* nested? */ still? */ ?", "SELECT /* a /* nested? */ still? */ $1", 1},
      {"SELECT '?", "SELECT '?", 0},  // unterminated: left for the server to refuse
      {"SELECT ?-1", "SELECT $1-1", 1},
  };
  for (const auto& c : cases)
  {
    int count = -1;
    EXPECT_EQ(c.numbered, numberPlaceholders(c.sql, count)) << c.sql;
    EXPECT_EQ(c.count, count) << c.sql;
  }
}

TEST(SqlRules, FaultOfEachSqlstate)
{
  const struct
  {
    const char* state;
    SqlFault fault;
  } cases[] = {
      {"23505", SqlFault::kTaken},       {"23514", SqlFault::kConstraint},  {"23503", SqlFault::kConstraint},
      {"23502", SqlFault::kConstraint},  {"22021", SqlFault::kConstraint},  {"22003", SqlFault::kConstraint},
      {"40001", SqlFault::kBusy},        {"40P01", SqlFault::kBusy},        {"55P03", SqlFault::kBusy},
      {"08006", SqlFault::kUnavailable}, {"08001", SqlFault::kUnavailable}, {"57P01", SqlFault::kUnavailable},
      {"57P03", SqlFault::kUnavailable}, {"53300", SqlFault::kUnavailable}, {"XX001", SqlFault::kCorrupt},
      {"XX002", SqlFault::kCorrupt},     {"42601", SqlFault::kInternal},    {"42P01", SqlFault::kInternal},
      {"25P02", SqlFault::kInternal},    {"57014", SqlFault::kInternal},    {"XX000", SqlFault::kInternal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(faultName(c.fault), std::string(faultName(pgFault(c.state)))) << c.state;
}

TEST(SqlRules, FaultOfEachSqliteCode)
{
  const struct
  {
    int code;
    SqlFault fault;
  } cases[] = {
      {SQLITE_OK, SqlFault::kNone},
      {SQLITE_CONSTRAINT_UNIQUE, SqlFault::kTaken},
      {SQLITE_CONSTRAINT_PRIMARYKEY, SqlFault::kTaken},
      {SQLITE_CONSTRAINT_CHECK, SqlFault::kConstraint},
      {SQLITE_CONSTRAINT_FOREIGNKEY, SqlFault::kConstraint},
      {SQLITE_CONSTRAINT_NOTNULL, SqlFault::kConstraint},
      {SQLITE_TOOBIG, SqlFault::kConstraint},
      {SQLITE_BUSY, SqlFault::kBusy},
      {SQLITE_BUSY_SNAPSHOT, SqlFault::kBusy},
      {SQLITE_LOCKED, SqlFault::kBusy},
      {SQLITE_CANTOPEN, SqlFault::kUnavailable},
      {SQLITE_IOERR_READ, SqlFault::kUnavailable},
      {SQLITE_CORRUPT, SqlFault::kCorrupt},
      {SQLITE_NOTADB, SqlFault::kCorrupt},
      {SQLITE_ERROR, SqlFault::kInternal},
      {SQLITE_RANGE, SqlFault::kInternal},
      {SQLITE_READONLY, SqlFault::kInternal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(faultName(c.fault), std::string(faultName(sqliteFault(c.code)))) << c.code;
}

TEST(SqlRules, ServerNamedWithoutItsPassword)
{
  const struct
  {
    const char* url;
    const char* name;  // "" when refused
    const char* why;
  } cases[] = {
      {"postgresql://kinora@db.clinic:5433/records", "db.clinic:5433/records", ""},
      {"postgresql://kinora:s3cret@10.0.0.5/records", "10.0.0.5:5432/records", ""},
      {"postgres://kinora@127.0.0.1:5432", "127.0.0.1:5432/kinora", ""},
      {"postgresql:///records?host=/run/postgresql", "/run/postgresql:5432/records", ""},
      {"postgresql://kinora:s3cret@[::1/records", "",
       "[postgresql://kinora@[::1/records] is not a PostgreSQL address (postgresql://USER@HOST:PORT/DB)"},
      {"/var/lib/clinic.db", "", "[/var/lib/clinic.db] is not a postgresql:// address"},
  };
  for (const auto& c : cases)
  {
    std::string name, why;
    EXPECT_EQ(*c.name != 0, describeServer(c.url, name, why)) << c.url;
    EXPECT_EQ(c.name, name) << c.url;
    EXPECT_EQ(c.why, why) << c.url;
  }
  EXPECT_TRUE(isServerAddress("postgres://x@h/db"));
  EXPECT_FALSE(isServerAddress("clinic.db"));
  EXPECT_FALSE(isServerAddress("/tmp/postgresql://x.db"));
}

// What both back ends refuse alike, since a server refuses it: text that is
// not UTF-8 or holds a NUL. Everything else is kept as it is.
TEST(SqlRules, TextThatIsNotUtf8Refused)
{
  const struct
  {
    std::string text;
    bool kept;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},               // é
      {"\xE2\x98\x83", true},           // U+2603
      {"\xF0\x9D\x84\x9E", true},       // U+1D11E
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last
      {"\xED\x9F\xBF", true},           // U+D7FF, before the surrogates
      {std::string("a\0b", 3), false},  // NUL
      {"\xC3", false},                  // cut short
      {"\xE2\x98", false},              // cut short
      {"\x80", false},                  // a continuation alone
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong '/'
      {"\xF0\x80\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},          // U+D800, a surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xFF", false},
  };
  Database db;
  ASSERT_TRUE(db.openFile(":memory:", true).ok());
  for (const auto& c : cases)
  {
    Statement s(db, "SELECT ?");
    s.bind(1, c.text).step();
    EXPECT_EQ(c.kept ? "none" : "constraint", std::string(faultName(s.failure().fault)))
        << testing::PrintToString(c.text);
    if (c.kept)
    {
      EXPECT_EQ(c.text, s.text(0));
    }
  }
}
}  // namespace
