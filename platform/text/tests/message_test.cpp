#include "platform/text/Message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::text::Message;

TEST(Message, FillsItsMarkersInOnePassByteForByte) {
  const std::string latin1Name = "caf\xe9.mdb";
  const struct {
    const char* text;
    std::initializer_list<std::string_view> args;
    std::string expected;
  } cases[] = {
      {"Файл %1 не найден", {"a.mdb"}, "Файл a.mdb не найден"},
      {"%2 в %1", {"один", "два"}, "два в один"},
      // A file name is put in as it is: not UTF-8, or holding a marker of its own.
      {"Файл %1", {latin1Name}, "Файл " + latin1Name},
      {"%1 и %2", {"%2", "b"}, "%2 и b"},
      // What has no argument, and a lone or trailing percent sign, stay as written.
      {"%1 из %3", {"x"}, "x из %3"},
      {"100% и %", {}, "100% и %"},
      {"%1%", {"50"}, "50%"},
  };
  for (const auto& [text, args, expected] : cases) {
    EXPECT_EQ(Message(QString::fromUtf8(text), args), expected) << text;
  }
}

}  // namespace
