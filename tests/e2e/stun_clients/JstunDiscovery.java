// Runs the RFC 3489 discovery of an independent client (Debian's jstun)
// against one server and prints what it found on lines the test reads.
// Usage: JstunDiscovery <server ip> <server port>
import de.javawi.jstun.test.DiscoveryInfo;
import de.javawi.jstun.test.DiscoveryTest;
import java.net.InetAddress;

public class JstunDiscovery {
  public static void main(String[] args) throws Exception {
    InetAddress local = InetAddress.getByName(args[0]);
    DiscoveryInfo info = new DiscoveryTest(local, args[0], Integer.parseInt(args[1])).test();
    System.out.println(info.toString());
    System.out.println("RESULT error=" + info.isError()
        + " openAccess=" + info.isOpenAccess()
        + " symmetricUdpFirewall=" + info.isSymmetricUDPFirewall()
        + " blockedUdp=" + info.isBlockedUDP());
    InetAddress mapped = info.getPublicIP();
    System.out.println("MAPPED " + (mapped == null ? "none" : mapped.getHostAddress()));
  }
}
