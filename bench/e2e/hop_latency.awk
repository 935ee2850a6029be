# Reads `tcpdump -r CAPTURE -n -tt -A` and prints one line per call and hop
# that the capture saw both ends of:
#   invite <microseconds>  the PBX's INVITE into the relay -> the relay's INVITE to the device
#   ok200  <microseconds>  the device's 200 (CSeq INVITE) into the relay -> the relay's 200 to the PBX
# The relay under test listens on `relay` (tcpdump's "127.0.0.1.5060"). Only
# the first copy of each message counts, so a retransmission never shortens
# a hop. Loopback shows every datagram once, stamped by the kernel.
function flush() {
  if (!open || cid == "") { open = 0; return }
  if (kind == "INVITE" && dst == relay && !(cid in t_in)) t_in[cid] = ts
  else if (kind == "INVITE" && src == relay && !(cid in t_out)) t_out[cid] = ts
  else if (kind == "OK_INVITE" && dst == relay && !(cid in r_in)) r_in[cid] = ts
  else if (kind == "OK_INVITE" && src == relay && !(cid in r_out)) r_out[cid] = ts
  open = 0
}
/^[0-9]+\.[0-9]+ IP [0-9.]+ > [0-9.]+:/ {
  flush()
  ts = $1; src = $3; dst = $5; sub(/:$/, "", dst)
  open = 1; kind = ""; cid = ""
  next
}
!open { next }
kind == "" && /INVITE sip:/ { kind = "INVITE" }
kind == "" && /SIP\/2\.0 200 / { kind = "OK" }
/^(Call-ID|i): / { cid = $2; sub(/[\r.]$/, "", cid) }
/^CSeq: [0-9]+ INVITE/ { if (kind == "OK") kind = "OK_INVITE" }
END {
  flush()
  for (c in t_in) if (c in t_out) printf "invite %.0f\n", (t_out[c] - t_in[c]) * 1e6
  for (c in r_in) if (c in r_out) printf "ok200 %.0f\n", (r_out[c] - r_in[c]) * 1e6
}
