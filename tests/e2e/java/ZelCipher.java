// ZelCipher: the rotor cipher under which a client converts a login password
// before it goes on the wire, byte for byte the same conversion as the
// server's (src/misc/cipher.cc): the same key schedule, generator constants,
// rotor stepping and deck. One instance holds what the server keeps per
// process; like there, the deck's seed carries over between keyings.
//
// Bytes are handled as unsigned values 0..255 in int arrays; texts are
// Latin-1 byte arrays, so every code 0..255 survives.
public final class ZelCipher {
  // Both ends must agree on these three.
  private static final int INITIAL_SEED = 0x6a09e667;
  private static final int MULTIPLIER = 1664525;
  private static final int MODULUS = 2147483647;

  private static final int KEY_BYTES = 13;
  private static final int KEY_CHARS = 8;
  // The conversion buffer of a password, terminating zero included.
  private static final int CONVERSION_BUFFER = 64;

  private final int[] t1 = new int[256];    // rotor: a permutation of 0..255
  private final int[] t2 = new int[256];    // inverse of t1
  private final int[] t3 = new int[256];    // reflector: pairs the positions
  private final int[] deck = new int[256];
  private final byte[] key = new byte[KEY_BYTES];  // signed, as the generator takes them
  private int n1;
  private int n2;
  private int nr2;
  private boolean secure;
  private int deckSeed = INITIAL_SEED;  // never reset by keying

  // One generator step: arithmetic modulo 2^32 (int overflow), key bytes signed.
  private int nextSeed(int seed, int k) {
    return seed * MULTIPLIER + key[k % KEY_BYTES];
  }

  // Keys the cipher with the first 8 bytes of keyText (zero bytes fill up a
  // shorter key) and wipes keyText.
  public void initCrypt(byte[] keyText, boolean secureMode) {
    java.util.Arrays.fill(key, (byte) 0);
    int len = 0;
    while (len < keyText.length && keyText[len] != 0) ++len;
    System.arraycopy(keyText, 0, key, 0, Math.min(len, KEY_CHARS));
    key[8] = key[0];
    key[9] = key[1];
    java.util.Arrays.fill(keyText, (byte) 0);

    int seed = INITIAL_SEED;
    for (int k = 0; k < KEY_BYTES; ++k) seed = seed * key[k] + k;

    for (int k = 0; k < 256; ++k) {
      t1[k] = k;
      deck[k] = k;
      t3[k] = 0;
    }
    for (int k = 0; k < 256; ++k) {
      int r = 255 - k;
      seed = nextSeed(seed, k);
      int v = Integer.remainderUnsigned(seed, MODULUS);
      int swap = (v & 0xff) % (r + 1);
      int t = t1[r];
      t1[r] = t1[swap];
      t1[swap] = t;
      // An unpaired position r always has an unpaired partner below it.
      if (t3[r] == 0) {
        int j = ((v >>> 8) & 0xff) % r;
        while (t3[j] != 0) j = (j + 1) % r;
        t3[r] = j;
        t3[j] = r;
      }
    }
    for (int k = 0; k < 256; ++k) t2[t1[k]] = k;
    n1 = 0;
    n2 = 0;
    nr2 = 0;
    secure = secureMode;
  }

  // Reorders the deck from its own seed.
  public void shuffle() {
    for (int k = 0; k < 256; ++k) {
      int r = 255 - k;
      deckSeed = nextSeed(deckSeed, k);
      int swap = (Integer.remainderUnsigned(deckSeed, MODULUS) & 0xff) % (r + 1);
      int t = deck[r];
      deck[r] = deck[swap];
      deck[swap] = t;
    }
  }

  // Converts one byte (0..255) and advances the rotors.
  public int cryptChar(int c) {
    int i = n1;
    if (secure) {
      i = deck[n1];
      nr2 = deck[i];
    }
    int inner = t3[(t1[(c + i) & 0xff] + nr2) & 0xff];
    int result = (t2[(inner - nr2) & 0xff] - i) & 0xff;
    if (++n1 > 255) {
      n1 = 0;
      n2 = (n2 + 1) & 0xff;
      if (secure)
        shuffle();
      else
        nr2 = n2;
    }
    return result;
  }

  // The password conversion: text converted in secure mode under keyText and
  // cut at the first converted byte that is zero; null for a text of 64 bytes
  // or more, which the server refuses the same way.
  public byte[] termConversion(byte[] text, byte[] keyText) {
    if (text.length >= CONVERSION_BUFFER) return null;
    initCrypt(keyText.clone(), true);
    int[] buf = new int[CONVERSION_BUFFER];
    int len = 0;
    // The server converts its buffer up to the first zero byte of the text.
    while (len < text.length && text[len] != 0) {
      buf[len] = cryptChar(text[len] & 0xff);
      ++len;
    }
    int cut = 0;
    while (cut < len && buf[cut] != 0) ++cut;
    byte[] out = new byte[cut];
    for (int k = 0; k < cut; ++k) out[k] = (byte) buf[k];
    java.util.Arrays.fill(buf, 0);
    return out;
  }
}
