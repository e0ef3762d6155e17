# The table of bench/peers from the result lines of peers_run and the
# programs (bench/peers.h): checks that every system gave the same rows
# (count, sum of row hashes and, for an ordered query, the order hash), then
# prints each workload's times, zelsrv's ratios and the goals. Exits 1 on a
# difference in the rows.
function ms(t) { return t == "" ? "-" : sprintf("%.1f", t * 1000) }
function ratio(a, b) { return (a == "" || b == "" || b == 0) ? "-" : sprintf("%.2f", a / b) }
function base(w) { sub(/_serial$/, "", w); return w }
$1 == "R" { t[$2, $3] = $4; rows[$2, $3] = $5 " " $6 " " $7; seen[$3] = 1 }
$1 == "N" { r = $0; sub(/^N [^ ]+ [^ ]+ /, "", r); note[$2, $3] = r; seen[$3] = 1 }
$1 == "M" { mem[$2, $3] = $4; rss[$2, $3] = $5; anon[$2, $3] = $6 }
$1 == "F" { f[$2] = $3 }
$1 == "X" && $3 == "rows" { traced[$2] = $4; next }
$1 == "X" { calls[$2, $3, $4] = $5; errors[$2, $3, $4] = $6; callsOf[$2, $3] += $5 }
END {
  split("zelsrv pg sqlite sqlite3cli", sys, " ")
  bad = 0
  for (k in rows) {
    split(k, p, SUBSEP)
    w = base(p[2])
    for (i = 1; i <= 4; i++)
      if ((sys[i], w) in rows && rows[sys[i], w] != rows[k]) {
        printf "ROWS DIFFER: %s %s gave %s, %s %s gave %s\n", p[1], p[2], rows[k], sys[i], w, rows[sys[i], w]
        bad = 1
      }
  }
  if (bad) exit 1

  order = "point1 point8 insert insertselect range scan10000 scan100000 scan1000000 group10000 group100000 group1000000 group1000000_serial groupwide1000000 join join_serial join10 join15 join10s join15s"
  n = split(order, wl, " ")
  printf "\n%-20s %12s %12s %12s %12s %9s %9s  %-22s %s\n", "workload (ms)", "zelsrv", "PostgreSQL", "SQLite", "sqlite3 CLI", "zel/ref", "zel/SQLite", "goal", "met"
  for (i = 1; i <= n; i++) {
    w = wl[i]
    z = t["zelsrv", base(w)]; pg = t["pg", w]; sq = t["sqlite", base(w)]; cl = t["sqlite3cli", base(w)]
    zs = z == "" ? (("zelsrv", base(w)) in note ? "n/s" : "-") : ms(z)
    if (z == "" && (("zelsrv", base(w)) in note) && note["zelsrv", base(w)] ~ /^over [0-9]+ s/) {
      split(note["zelsrv", base(w)], o, " ")
      zs = "over " o[2] " s"
    }
    goal = ""; met = ""; ref = ratio(z, pg)
    if (w == "point1") {
      ref = ratio(z, f["floor_s"]); goal = "<= 1.3 x floor"
      if (z != "" && f["floor_s"] > 0) met = z / f["floor_s"] <= 1.3 ? "yes" : "no"
    } else if (w == "point8") {
      ref = ratio(pg, z); goal = ">= 0.5 x PG rate"
      if (z != "" && pg != "") met = pg / z >= 0.5 ? "yes" : "no"
    } else if (w == "scan100000") {
      goal = "<= 1.5 x PG time"
      if (z != "" && pg != "") met = z / pg <= 1.5 ? "yes" : "no"
    } else if (w == "scan1000000") {
      ref = ratio(pg, z); goal = ">= 1.0 x PG rows/s"
      if (z != "" && pg != "") met = pg / z >= 1.0 ? "yes" : "no"
    } else if (w == "group1000000" || w == "join" || w == "insertselect") {
      goal = "<= 2 x PG time"
      if (z != "" && pg != "") met = z / pg <= 2 ? "yes" : "no"
    } else if (w == "join10") {
      goal = "<= 10 ms"
      if (z != "") met = z <= 0.010 ? "yes" : "no"
    } else if (w == "join10s" || w == "join15s") {
      goal = "<= 1 s (one run)"
      if (z != "") met = z <= 1 ? "yes" : "no"
    } else if (w == "join15") {
      goal = "<= 1 s (one run)"
      if (z != "") met = z <= 1 ? "yes" : "no"
    } else if (w ~ /_serial$/) {
      goal = "(PG serial)"
    }
    if (z == "" && goal != "" && goal !~ /serial/ && ("zelsrv", base(w)) in note)
      met = note["zelsrv", base(w)] ~ /^over / ? "no" : "not run"
    printf "%-20s %12s %12s %12s %12s %9s %9s  %-22s %s\n", w, zs, ms(pg), ms(sq), ms(cl), ref, ratio(z, sq), goal, met
  }
  printf "\nzel/ref: zelsrv's time over PostgreSQL's (point1: over the protocol's floor; point8 and scan1000000:\n"
  printf "zelsrv's rate over PostgreSQL's). Each time is the median of three timed runs (join15, join10s, join15s: one run), the systems\n"
  printf "interleaved run by run. n/s: not served yet or not run (why below). Rows: every system's count and sum of row\n"
  printf "hashes equal, and the order of the rows for join (ORDER BY).\n"
  for (k in note) { split(k, p, SUBSEP); printf "  %s %s: %s\n", p[1], p[2], note[k] }
  for (k in rows) { split(k, p, SUBSEP); if (p[1] == "zelsrv" || !(("zelsrv", p[2]) in rows)) cnt[p[2]] = rows[k] }
  printf "rows:"
  for (i = 1; i <= n; i++) if (wl[i] in cnt) { split(cnt[wl[i]], cc, " "); printf " %s %s", wl[i], cc[1] }
  printf "\n"

  if ("socket_ns" in f) {
    printf "\nfloor of a point select: %.2f socket requests x %.0f ns + %.2f IPC requests x %.0f ns = %.1f us a query\n", \
      f["socket_trips"], f["socket_ns"], f["ipc_requests"], f["sysv_ns"], f["floor_s"] * 1e6 / 10000
    printf "  (counted over 1,000 queries: zelsrv sent %.2f requests and took %.2f reply pieces; mrqsrv took %.2f\n", \
      f["ipc_requests"], f["zelsrv_received"], f["mrqsrv_received"]
    printf "  requests and sent %.2f pieces; zelsrv %.1f us a query, PostgreSQL %.1f us, SQLite %.1f us)\n", \
      f["mrqsrv_pieces"], t["zelsrv", "point1"] * 1e6 / 10000, t["pg", "point1"] * 1e6 / 10000, t["sqlite", "point1"] * 1e6 / 10000
  }

  printf "\ngrowth: cost per row (ns) at 10,000 / 100,000 / 1,000,000 rows; marginal ratio (goal <= 1.3)\n"
  split("scan group", kinds, " ")
  for (j = 1; j <= 2; j++)
    for (i = 1; i <= 3; i++) {
      s = sys[i]; a = t[s, kinds[j] "10000"]; b = t[s, kinds[j] "100000"]; c = t[s, kinds[j] "1000000"]
      if (a == "" || b == "" || c == "") { printf "  %-6s %-10s not measured\n", kinds[j], s; continue }
      g = ((c - b) / 900000) / ((b - a) / 90000)
      printf "  %-6s %-10s %8.1f %8.1f %8.1f   ratio %.2f%s\n", kinds[j], s, a * 1e9 / 10000, b * 1e9 / 100000, c * 1e9 / 1000000, g, \
        s == "zelsrv" ? (g <= 1.3 ? "  met" : "  not met") : ""
    }

  printf "\nmemory (KiB): private (Private_Clean + Private_Dirty) / RSS / anonymous\n"
  for (k in mem) { split(k, p, SUBSEP); printf "  %-8s %-10s %8d / %8d / %8d\n", p[1], p[2], mem[k], rss[k], anon[k] }
  if (("mrqsrv", "idle") in anon && ("mrqsrv", "after") in anon) {
    grown = anon["mrqsrv", "after"] - anon["mrqsrv", "idle"]
    printf "  mrqsrv after the run: %d KiB anonymous above idle; goal <= 65536: %s\n", grown, grown <= 65536 ? "met" : "not met"
  }
  if (("zelsrv", "idle") in mem)
    printf "  idle zelsrv: goal <= 2048 KiB private: %s\n", mem["zelsrv", "idle"] <= 2048 ? "met" : "not met"

  # PEERS_TRACE: system calls of zelsrv and mrqsrv per 100,000 rows of the
  # traced workload's runs (its untimed and timed runs), strace -c counts.
  split("msgsnd msgrcv msgctl read write recvfrom sendto poll futex timer_settime", key, " ")
  for (w in traced) {
    r = traced[w] > 0 ? traced[w] : 1
    printf "\nsystem calls per 100,000 rows, %s (%d rows traced; calls, failed in brackets):\n", w, r
    split("zelsrv mrqsrv", procs, " ")
    for (j = 1; j <= 2; j++) {
      pr = procs[j]; line = ""; shown = 0
      for (i = 1; i <= 10; i++) {
        c = key[i]
        if (!((w, pr, c) in calls)) continue
        line = line sprintf(" %s %.0f", c, calls[w, pr, c] * 100000 / r)
        if (errors[w, pr, c] > 0) line = line sprintf(" (%.0f)", errors[w, pr, c] * 100000 / r)
        shown += calls[w, pr, c]
      }
      printf "  %-6s all %.0f:%s; others %.0f\n", pr, callsOf[w, pr] * 100000 / r, line, (callsOf[w, pr] - shown) * 100000 / r
    }
    if ((w, "zelsrv", "msgsnd") in calls)
      printf "  IPC requests (zelsrv's msgsnd) %.0f, reply pieces (mrqsrv's msgsnd) %.0f per 100,000 rows\n", \
        (calls[w, "zelsrv", "msgsnd"] - errors[w, "zelsrv", "msgsnd"]) * 100000 / r, \
        (calls[w, "mrqsrv", "msgsnd"] - errors[w, "mrqsrv", "msgsnd"]) * 100000 / r
  }
}
