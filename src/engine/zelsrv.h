// ZELSrv: the server object of the query server. A Shadow with the
// program's banner, the foreground service "Environ-deb", and a connect
// that sends every database request of the client to the database server
// named "zelsrv" and declares the protocol version word 1101 to it.
#pragma once

#include <cstdint>

#include "itypes/string.h"
#include "lib/shadow.h"

class ZELSrv : public Shadow {
 public:
  // The name of the database server that the pass-through reaches.
  static constexpr const char *DATABASE_SERVER = "zelsrv";

  ZELSrv(int argc, char **argv);
  ~ZELSrv() override;

  void connect(Client *c) override;
  String service() const override { return String("Environ-deb"); }

  // The trace line "<>N: oId(parent,id).method" of the session and command
  // methods (parent -1: none).
  static void display(int32_t id, const String &method, int32_t parentId, bool endLine);
};
