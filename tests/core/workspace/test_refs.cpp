/*
 * Pins which references written in a document lead to a local file, and to which path, by running
 * one table of inputs through the resolver with /docs as the base folder.
 */
#include <gtest/gtest.h>

#include "workspace/refs.h"

using mirelo::workspace::resolve_local_ref;

TEST(Refs, ResolveLocalReference) {
  struct Case {
    const char* ref;
    // An empty optional means the reference names no local file. An unlisted scheme such as
    // mailto: is not refused but taken as a relative name.
    std::optional<std::string> want;
  } cases[] = {
      {"img/a.png", "/docs/img/a.png"},
      {"img/a%20b.png", "/docs/img/a b.png"},
      {"img/a.png?v=2", "/docs/img/a.png"},
      {"img/a.png#x", "/docs/img/a.png"},
      {"/abs/a.png", "/abs/a.png"},
      {"asset://localhost/%2Fhome%2Fu%2Fa.png", "/home/u/a.png"},
      {"ASSET://LOCALHOST/%2Fhome%2Fu%2Fa.png", "/home/u/a.png"},
      {"http://asset.localhost/%2Fx%2Fy.png?z", "/x/y.png?z"},
      {"https://asset.localhost/%2Fx", "/x"},
      {"http://example.com/a.png", std::nullopt},
      {"HTTPS://example.com/a.png", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"file:///home/u/a.png", "/home/u/a.png"},
      {"file://localhost/home/u/a%20b.png", "/home/u/a b.png"},
      {"file://otherhost/home/u/a.png", std::nullopt},
      {"a%zzb.png", "/docs/a%zzb.png"},
      {"%E4%BD%A0.png", "/docs/你.png"},
      {"%FF.png", "/docs/\xEF\xBF\xBD.png"},
      {"mailto:x@y", "/docs/mailto:x@y"},
      {"a", "/docs/a"},
  };
  // A query is cut from a relative reference but kept after asset.localhost.
  for (const auto& c : cases) EXPECT_EQ(resolve_local_ref(c.ref, "/docs"), c.want) << c.ref;
}
