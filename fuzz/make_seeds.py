#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/seeds/<target>/) from the
texts the unit and end-to-end tests use: PBX calls, device reports and SMS
acknowledgements, CDR report runs, SNTP requests, settings files and the
console's requests. The STUN seeds are kept as they stand. Run from anywhere; it rewrites only the
directories of the targets it knows."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")


def sip(*lines, body=""):
    return "\r\n".join(lines) + "\r\n\r\n" + body


def call(method, call_id="call-1", user="100", cseq=1, branch="z9hG4bK-pbx1", extra=(), body=""):
    return sip(f"{method} sip:{user}@127.0.0.1:5060 SIP/2.0",
               f"Via: SIP/2.0/UDP 127.0.1.1:5080;rport;branch={branch}",
               "Max-Forwards: 70",
               "From: \"PBX\" <sip:4000@127.0.1.1:5080>;tag=abc",
               f"To: <sip:{user}@127.0.0.1>",
               f"Call-ID: {call_id}",
               f"CSeq: {cseq} {method}",
               "Contact: <sip:4000@127.0.1.1:5080>",
               *extra,
               f"Content-Length: {len(body)}", body=body)


SDP = ("v=0\r\no=pbx 1 1 IN IP4 127.0.1.1\r\ns=-\r\nc=IN IP4 127.0.1.1\r\nt=0 0\r\n"
       "m=audio 16000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n")
INVITE = call("INVITE", extra=("Content-Type: application/sdp",), body=SDP)


def response(status, call_id="call-1", method="INVITE", cseq=1, to_tag=";tag=dev1"):
    return sip(f"SIP/2.0 {status}",
               "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789abcdef",
               "Via: SIP/2.0/UDP 127.0.1.1:5080;rport=5080;branch=z9hG4bK-pbx1",
               "From: \"PBX\" <sip:4000@127.0.1.1:5080>;tag=abc",
               f"To: <sip:100@127.0.0.1>{to_tag}",
               f"Call-ID: {call_id}",
               f"CSeq: {cseq} {method}",
               "Contact: <sip:100@127.0.2.1:5062>",
               "Content-Length: 0")


def report(channel, state="idle", free="1", sms="0"):
    return f"###KXVOIP-REPORT:ID={10000 + channel};CH=1;SQ=23;RN={state};SMS={sms};FE={free};"


REGISTER = sip("REGISTER sip:127.0.0.1 SIP/2.0",
               "Via: SIP/2.0/UDP 127.0.2.1:5062;branch=z9hG4bK-reg1",
               "From: <sip:10000@127.0.0.1>;tag=r1", "To: <sip:10000@127.0.0.1>",
               "Call-ID: reg-1@127.0.2.1", "CSeq: 1 REGISTER",
               "Contact: <sip:10000@127.0.2.1:5062>", "Expires: 3600", "Content-Length: 0")


def message(body, channel=0):
    host = f"127.0.2.{channel + 1}"
    return sip("MESSAGE sip:127.0.0.1 SIP/2.0",
               f"Via: SIP/2.0/UDP {host}:5062;branch=z9hG4bK-msg1",
               f"From: <sip:{10000 + channel}@{host}>;tag=m1", "To: <sip:tenvarix@127.0.0.1>",
               "Call-ID: msg-1", "CSeq: 1 MESSAGE", "Content-Type: text/plain",
               f"Content-Length: {len(body)}", body=body)


# Senders of the dispatch target: 0 PBX, 1..16 device host of channel k-1,
# 17 SMS PBX, 18 device host at another port, 19 stranger.
PBX, DEV1, DEV13, SMS_PBX, STRANGER = 0, 1, 13, 17, 19


def exchange(options, *datagrams):
    out = bytes([options])
    parts = [bytes([sender]) + text.encode("latin-1") for sender, text in datagrams]
    return out + b"\0".join(parts)


DISPATCH = {
    "call_answered_and_ended": exchange(
        0, (PBX, INVITE), (DEV1, response("100 Trying")), (DEV1, response("180 Ringing")),
        (DEV1, response("200 OK")), (PBX, call("ACK", branch="z9hG4bK-pbx1-ack")),
        (DEV1, call("BYE", cseq=2, branch="z9hG4bK-dev-bye"))),
    "call_cancelled": exchange(
        1, (PBX, INVITE), (PBX, call("CANCEL")), (DEV1, response("487 Request Terminated"))),
    "invite_retransmitted_contact_rewrite": exchange(3, (PBX, INVITE), (PBX, INVITE)),
    "all_busy_302": exchange(0x40 | (1 << 3), (PBX, INVITE)),
    "all_busy_custom": exchange(0x40 | (5 << 3), (PBX, INVITE)),
    "all_busy_600": exchange(0x40, (PBX, INVITE)),
    "response_to_initial_call_id": exchange(0, (DEV1, response("200 OK", call_id="initial0"))),
    "register": exchange(0, (DEV1, REGISTER)),
    "report_bare_notified": exchange(4, (DEV1, report(0, "ring", "0"))),
    "report_in_message": exchange(0, (DEV1, message(report(0, "dial", "0")))),
    "report_from_stranger": exchange(0, (STRANGER, report(0))),
    "sms_invite_then_ack": exchange(
        0, (SMS_PBX, call("INVITE", user="5551234")), (DEV13, "KX-SMS: ack:5551234")),
    "sms_ack_empty": exchange(0, (DEV13, "KX-SMS: ack:")),
    "options_unknown_call": exchange(0, (PBX, call("OPTIONS", call_id="nobody"))),
}

DEVICE = {
    "report_idle": bytes([0, DEV1]) + report(0).encode(),
    "report_sms_flag": bytes([4, DEV1]) + report(0, "idle", "0", "1").encode(),
    "report_commas": bytes([0, DEV1]) + b"###KXVOIP-REPORT:ID=10000,CH=1,SQ=23,RN=ring;FE=0",
    "report_cr_end": bytes([0, DEV1]) + b"###KXVOIP-REPORT:ID=10000,CH=1,RN=end,FE=1\r\n",
    "report_long_values": bytes([0, DEV1]) +
        b"###KXVOIP-REPORT:ID=10000;CH=1;SQ=123456789;RN=abcdefghijklmnop;FE=10;",
    "report_huge_id": bytes([0, DEV1]) + b"###KXVOIP-REPORT:ID=99999999999999999999;",
    "report_reset": bytes([0, DEV1]) + report(0, "RESET", "0").encode(),
    "report_other_port": bytes([0, 18]) + report(0, "listen", "0").encode(),
    "message_report": bytes([0, DEV1]) + message(report(0, "ring", "0")).encode(),
    "sms_ack": bytes([0, DEV13]) + b"12345678ack:5551234",
    "sms_ack_crlf": bytes([0, DEV13]) + b"12345678ack:5551234\r\n",
    "sms_ack_short": bytes([0, DEV13]) + b"1234567ack:555",
}


def cdr_run(*bodies):
    return b"\0".join(body.encode() for body in bodies)


def cdr_call(id_, ch, *steps):
    return cdr_run(*(f"id={id_}; ch={ch}; seq={n + 1}; {step}" for n, step in enumerate(steps)))


CDR = {
    "lan_call": cdr_call("gw7", 2, "tsec=1000; state=LanCallin", "tsec=100A; state=LanListen",
                         "tsec=1064; state=LanEnd", "tsec=1070; state=Ending"),
    "lan_ring_details": cdr_call(
        "gw7", 2, "tsec=1000; state=LanRing; cimi=46000123; iname=Bob; iurl=sip:201@pbx; omob=13800138000",
        "tsec=1001; state=LanListen", "tsec=1002; state=Ending; cimi=LATE"),
    "mobile_call": cdr_call("gw", 4, "tsec=2000; state=MobileRing; imob=13900139000; ourl=sip:100@pbx",
                            "tsec=2005; state=MobileListen", "tsec=2010; state=MobileEnd",
                            "tsec=2011; state=Initing"),
    "booting_mid_call": cdr_call("gw", 1, "tsec=3000; state=MobileCallin", "tsec=3001; state=MobileListen",
                                 "tsec=3002; state=Booting"),
    "retransmission_and_try": cdr_run("id=a; ch=1; seq=1; tsec=10; state=LanCallin",
                                      "id=a; ch=1; seq=1; tsec=10; state=LanCallin; try=2",
                                      "id=a; ch=1; seq=2; tsec=11; state=Ending; try=3"),
    "empty_id": cdr_run("id=; ch=1; seq=7; tsec=100; state=LanCallin"),
    "missing_tsec": cdr_run("id=gw; ch=1; seq=2"),
    "no_prefix": b"\x01id=gw; ch=1; seq=1; tsec=5; state=StandBy",
}


def sntp(first, size):
    return bytes([first]) + bytes(size - 1)


SNTP = {
    "v1_client": sntp(0x0B, 48),
    "v1_client_long": sntp(0x0B, 60),
    "v1_client_short": sntp(0x0B, 47),
    "v3_client": sntp(0x1B, 48),
    "v4_client": sntp(0x23, 48),
    "v1_server": sntp(0x0C, 48),
}

INI = {
    "site": (b"[My]\r\nIP=127.0.0.1\r\nPort=5060\r\n[LogFile]\r\nevent=1\r\nsip=0\r\n"
             b"[AllBusy]\r\nStatus=9999\r\nCustomStatus=480 Temporarily Unavailable\r\n"
             b"[Stun]\r\nTestUser=user\r\nTestPassword=pass\r\n"),
    "blanks_and_case": b"[ Window ]\r\n  Xpos  =   5 7  \r\n[my]\r\nip = 127.0.0.2\r\n",
    "comment_and_empty": b"[A]\r\n;k=1\r\nk=\r\n\r\n[B]\r\nj=2\r\n",
    "lf_only": b"[My]\nIP=lf only\n",
    "duplicates": b"[My]\r\nIP=1\r\n[my]\r\nIP=2\r\nip=3\r\n",
    "no_final_line_end": b"[My]\r\nIP=127.0.0.1",
    "garbage_nul_long": b"garbage\r\n[My\r\n=\r\n[My]\r\nIP=" + b"x" * 300 + b"\0y\r\n",
}


ANTI_FORGERY = "af0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd"  # the target's


def http(method, path, headers=(), body="", host="127.0.0.1:8080"):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}", *headers]
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return "\r\n".join(lines) + "\r\n\r\n" + body


def command(path, body="{}", extra=()):
    return http("POST", path, ("Origin: http://127.0.0.1:8080", f"X-Tenvarix-Anti-Forgery: {ANTI_FORGERY}",
                               "Content-Type: application/json", *extra), body)


LOOPBACK, LAN = "\x00", "\x01"  # the policy byte: no token, or a token needed
BEARER = ("Authorization: Bearer fuzz-token",)
CONSOLE = {
    "page": LOOPBACK + http("GET", "/"),
    "assets_kept_alive": LOOPBACK + http("GET", "/console.js") + http("GET", "/console.css") + http("GET", "/icon.svg"),
    "views": LOOPBACK + http("GET", "/api/views"),
    "view_since": LOOPBACK + http("GET", "/api/view/1?since=0") + http("GET", "/api/view/0?since=18446744073709551615"),
    "view_bad_since": LOOPBACK + http("GET", "/api/view/9?since=x&since=1"),
    "events": LOOPBACK + http("GET", "/events"),
    "metrics": LOOPBACK + http("GET", "/metrics"),
    "foreign_host": LOOPBACK + http("GET", "/api/views", host="evil.example"),
    "exit": LOOPBACK + command("/api/exit"),
    "test_entry": LOOPBACK + command("/api/test-entry"),
    "column": LOOPBACK + command("/api/column", '{"view":1,"column":2,"width":155}'),
    "placement": LOOPBACK + command("/api/placement", '{"x":40,"y":50,"width":900,"height":700}'),
    "placement_strings": LOOPBACK + command("/api/placement", '{"x":"40","y":50.5,"width":9e99,"height":-1}'),
    "foreign_origin": LOOPBACK + http("POST", "/api/exit", ("Origin: http://evil.example",
                                                          f"X-Tenvarix-Anti-Forgery: {ANTI_FORGERY}"), "{}"),
    "lan_page": LAN + http("GET", "/", host="192.0.2.1:8080"),
    "lan_login": LAN + command("/api/login", '{"token":"fuzz-token"}'),
    "lan_login_wrong": LAN + command("/api/login", '{"token":"wrong"}') + command("/api/login", '{"token":42}'),
    "lan_bearer_metrics": LAN + http("GET", "/metrics", BEARER),
    "lan_bearer_exit": LAN + command("/api/exit", extra=BEARER),
    "lan_cookie": LAN + http("GET", "/api/views", ("Cookie: a=b; tenvarix_session=00ff; c",)),
    "close_and_http10": LOOPBACK + "GET / HTTP/1.0\r\n\r\n" + http("GET", "/", ("Connection: close",)),
    "bare_lf_lines": LOOPBACK + "GET /metrics HTTP/1.1\nHost: 127.0.0.1\n\r\nContent-Length: 3\r\n\r\nabc",
    "range": LOOPBACK + http("GET", "/console.js", ("Range: bytes=0-10,20-",)),
    "expect_continue": LOOPBACK + command("/api/test-entry", extra=("Expect: 100-continue",)),
}


def write(target, seeds):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


SIP_MESSAGE = {
    "invite_sdp": INVITE,
    "invite_rport_value": call("INVITE", extra=("Via: SIP/2.0/UDP 127.0.1.2:5080;rport=5080;branch=b2",)),
    "ack": call("ACK"),
    "bye": call("BYE", cseq=2),
    "response_200": response("200 OK"),
    "response_two_vias": response("180 Ringing"),
    "register": REGISTER,
    "message_report": message(report(0)),
    "header_two_spaces": call("INVITE", extra=("Subject:  two spaces",)),
    "no_crlf": "INVITE sip:100@127.0.0.1 SIP/2.0",
}

write("sip_message_fuzz", SIP_MESSAGE)
write("sip_dispatch_fuzz", DISPATCH)
write("device_datagram_fuzz", DEVICE)
write("cdr_datagram_fuzz", CDR)
write("sntp_reply_fuzz", SNTP)
write("ini_text_fuzz", INI)
write("console_request_fuzz", CONSOLE)
