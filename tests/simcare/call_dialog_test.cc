/*
 * Feeds a CallDialog the messages of one call as text and compares the BYEs then built from it
 * with the complete texts expected. Each dialog takes the PBX's INVITE first, then the device's
 * 200 OK, then any later requests in the order they were sent, and after that a BYE can be built
 * for either side. No socket or clock takes part: the helpers compose the messages, and the
 * results are read from a char buffer or from the dialog's own fields. The last two tests cover a
 * missing target, a short buffer and values beyond the dialog's fixed sizes.
 */
#include "simcare/call_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "routing/routing_test_env.h"

namespace tenvarix::simcare::test {
namespace {

using routing::test::sip_text;

// The call's INVITE as the PBX sent it and the 200 OK as the device sent it;
// what lies between (Record-Route, the Contacts, CSeq) is what the cases vary.
std::string pbx_invite(const char* cseq, const char* contact) {
  // cseq and contact are whole header lines, so a case can put an unrelated header in place of the
  // Contact. The Request-URI matters too: it is the device's target when the 200 OK brings no
  // Contact.
  return sip_text({"INVITE sip:100@127.0.0.1:5060 SIP/2.0", "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-p1",
                   "From: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag", "To: <sip:100@127.0.0.1>",
                   "Call-ID: call-1@127.0.1.1", cseq, contact, "Max-Forwards: 70", "Content-Length: 0"});
}

// The extra lines are given without their line ends and keep their order, which decides the order
// of the Record-Route entries.
std::string device_answer(std::initializer_list<const char*> extra) {
  // The To tag first appears here, as the INVITE has none. CSeq stays at 1 even for the case whose
  // INVITE carries 7; that case expects 8 in the BYE to the device, so the number must come from
  // the INVITE and not from this answer.
  std::string text =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-0123456789abcdef\r\n"
      "Via: SIP/2.0/UDP 127.0.1.1:5080;branch=z9hG4bK-p1\r\n"
      "From: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nTo: <sip:100@127.0.0.1>;tag=devtag\r\n"
      "Call-ID: call-1@127.0.1.1\r\nCSeq: 1 INVITE\r\n";
  for (const char* line : extra) text += std::string(line) + "\r\n";
  return text + "Content-Length: 0\r\n\r\n";
}

struct ByeCase {
  const char* name;
  const char* invite_cseq;
  const char* invite_contact;
  // An initializer_list does not own its elements. Their arrays live as long as the cases array
  // initialised with them, so a copied ByeCase must not outlive that array.
  std::initializer_list<const char*> answer_extra;
  std::initializer_list<const char*> later_requests;  // "P:" from the PBX side, "D:" from the device
  // Both expected texts stop after the CSeq line; kTail is added when they are compared.
  const char* bye_to_pbx;
  const char* bye_to_device;
};

const char* const kTail = "Content-Length: 0\r\n\r\n";
// The host the system record-routes itself by in these cases.
const char* const kOwnHost = "127.0.0.1:5060";

// Each BYE reads as if the other party had sent it: the one to the PBX has the device's tag in
// From and counts on from the device's CSeq, starting at 1 if the device sent no request.
TEST(CallDialogTest, EachSideGetsTheByeOfItsPeer) {
  const ByeCase cases[] = {
      {"no route set",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {"Contact: <sip:ch1@127.0.2.1:5062>"},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:ch1@127.0.2.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 2 BYE\r\n"},
      {"record-route in two headers and a list: PBX side in order, device side reversed",
       "CSeq: 7 INVITE",
       "Contact: sip:pbx@127.0.1.1:5080;expires=60",
       {"Record-Route: <sip:127.0.3.1;lr>, <sip:127.0.3.2;lr;x=\"a,b\">", "Contact: \"Ch\" <sip:ch1@127.0.2.1;t=1>",
        "record-route: <sip:127.0.3.3;lr>"},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.3.1;lr>\r\nRoute: <sip:127.0.3.2;lr;x=\"a,b\">\r\nRoute: <sip:127.0.3.3;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:ch1@127.0.2.1;t=1 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.3.3;lr>\r\nRoute: <sip:127.0.3.2;lr;x=\"a,b\">\r\nRoute: <sip:127.0.3.1;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 8 BYE\r\n"},
      {"the system's own entry on top (behind a proxy): no hop either way, the proxy's only towards the PBX",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {"Record-Route: <sip:127.0.0.1:5060;lr>, <sip:127.0.3.1;lr>", "Contact: <sip:ch1@127.0.2.1:5062>"},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.3.1;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:ch1@127.0.2.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 2 BYE\r\n"},
      {"the system's entry between hops (default port unwritten): each BYE keeps the hops on its own side",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {"Record-Route: <sip:127.0.3.9;lr>", "Record-Route: <sip:127.0.0.1;lr>", "Record-Route: <sip:127.0.3.1;lr>",
        "Contact: <sip:ch1@127.0.2.1:5062>"},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.3.1;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:ch1@127.0.2.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.3.9;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 2 BYE\r\n"},
      {"a hop at the system's address on another port is another's: kept",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {"Record-Route: <sip:127.0.0.1:5070;lr>", "Contact: <sip:ch1@127.0.2.1:5062>"},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.0.1:5070;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:ch1@127.0.2.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Route: <sip:127.0.0.1:5070;lr>\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 2 BYE\r\n"},
      {"CSeq above the highest each side sent; a re-INVITE refreshes its sender's target",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {"Contact: <sip:ch1@127.0.2.1:5062>"},
       {"P:INFO sip:ch1@127.0.2.1:5062 SIP/2.0\r\nCSeq: 5 INFO\r\n\r\n",
        "D:INVITE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nCSeq: 41 INVITE\r\nContact: <sip:ch1@127.0.2.9:5062>\r\n\r\n",
        "P:ACK sip:ch1@127.0.2.1:5062 SIP/2.0\r\nCSeq: 3 ACK\r\n\r\n"},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 42 BYE\r\n",
       "BYE sip:ch1@127.0.2.9:5062 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 6 BYE\r\n"},
      {"a 2xx without Contact: the device is reached where the INVITE went",
       "CSeq: 1 INVITE",
       "Contact: <sip:pbx@127.0.1.1:5080>",
       {},
       {},
       "BYE sip:pbx@127.0.1.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP ext:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:100@127.0.0.1>;tag=devtag\r\n"
       "To: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 1 BYE\r\n",
       "BYE sip:100@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP ql:5060;branch=z9hG4bK-b;rport\r\n"
       "Max-Forwards: 70\r\nFrom: \"PBX\" <sip:pbx@127.0.1.1>;tag=pbxtag\r\n"
       "To: <sip:100@127.0.0.1>;tag=devtag\r\nCall-ID: call-1@127.0.1.1\r\nCSeq: 2 BYE\r\n"},
  };
  for (const ByeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so that no route, target or CSeq carries over from the one
    // before.
    CallDialog dialog;
    capture_dialog_invite(dialog, pbx_invite(c.invite_cseq, c.invite_contact).c_str());
    capture_dialog_answer(dialog, device_answer(c.answer_extra).c_str(), kOwnHost);
    for (const char* later : c.later_requests) {
      // The first letter names the sender and the two-character prefix is skipped, so the dialog
      // sees a plain SIP message.
      note_dialog_request(dialog, later[0] == 'D', later + 2);
    }
    char out[1500];
    // The two sides are given different Via hosts, so a mix-up would show in the text. A failed
    // ASSERT here leaves the whole test, and the cases after it do not run.
    ASSERT_NE(build_dialog_bye(out, sizeof out, dialog, ByeSide::kToPbx, "ext:5060", "z9hG4bK-b"), 0u);
    EXPECT_EQ(std::string(out), std::string(c.bye_to_pbx) + kTail);
    ASSERT_NE(build_dialog_bye(out, sizeof out, dialog, ByeSide::kToDevice, "ql:5060", "z9hG4bK-b"), 0u);
    EXPECT_EQ(std::string(out), std::string(c.bye_to_device) + kTail);
  }
}

TEST(CallDialogTest, NoByeWithoutTargetOrRoom) {
  CallDialog dialog;
  // With no Contact in the INVITE the PBX has no target, while the device still gets one from its
  // answer.
  capture_dialog_invite(dialog, pbx_invite("CSeq: 1 INVITE", "X-No-Contact: 1").c_str());
  capture_dialog_answer(dialog, device_answer({"Contact: <sip:ch1@127.0.2.1:5062>"}).c_str(), kOwnHost);
  // The old content shows that a refused build empties the buffer as well as returning 0.
  char out[1500] = "old";
  EXPECT_EQ(build_dialog_bye(out, sizeof out, dialog, ByeSide::kToPbx, "ext", "z9hG4bK-b"), 0u);
  EXPECT_STREQ(out, "");
  ASSERT_NE(build_dialog_bye(out, sizeof out, dialog, ByeSide::kToDevice, "ql", "z9hG4bK-b"), 0u);
  char small[64] = "old";
  EXPECT_EQ(build_dialog_bye(small, sizeof small, dialog, ByeSide::kToDevice, "ql", "z9hG4bK-b"), 0u);
  EXPECT_STREQ(small, "");
}

TEST(CallDialogTest, LongValuesAreCutAndExtraRoutesLeftOut) {
  // The URI has 414 characters: 4 for the scheme, 400 letters and 10 for the host part. If
  // kDialogTextSize grows past that, this value must grow too, or nothing is cut.
  const std::string long_uri = "Contact: <sip:" + std::string(400, 'a') + "@127.0.2.1>";
  std::string routes = "Record-Route: ";
  // Two entries more than fit, numbered from 0 in their last address part, so that a kept entry
  // shows its place in the list.
  for (int i = 0; i < kMaxDialogRoutes + 2; ++i)
    routes += (i ? ", <sip:127.0.3." : "<sip:127.0.3.") + std::to_string(i) + ";lr>";
  CallDialog dialog;
  capture_dialog_invite(dialog, pbx_invite("CSeq: 1 INVITE", "Contact: <sip:pbx@127.0.1.1>").c_str());
  capture_dialog_answer(dialog, device_answer({long_uri.c_str(), routes.c_str()}).c_str(), kOwnHost);
  // The length is one below the array size because the terminating zero needs the last byte.
  EXPECT_EQ(std::string(dialog.device_target).size(), kDialogTextSize - 1);
  EXPECT_EQ(dialog.route_count, kMaxDialogRoutes);
  // The literal relies on kMaxDialogRoutes being 4: of the entries 0 to 5 the first four stay, and
  // index 3 holds 127.0.3.3. A change of the constant needs a change here.
  EXPECT_STREQ(dialog.routes[kMaxDialogRoutes - 1], "<sip:127.0.3.3;lr>");
}

}  // namespace
}  // namespace tenvarix::simcare::test
