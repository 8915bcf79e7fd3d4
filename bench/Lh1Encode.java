// Compresses every file listed in a list file (one path a line) with jLHA's -lh1- encoder, one
// stream per file, and prints the total input and output bytes: the peer that
// encode_vs_jlha.sh measures our encoder against. Given an output directory, it also writes
// each stream there as N.lh1 (N the file's line number, from 0) for checking.

import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.Properties;

import jp.gr.java_conf.dangan.util.lha.CompressMethod;
import jp.gr.java_conf.dangan.util.lha.LhaProperty;

public class Lh1Encode {
  public static void main(String[] args) throws Exception {
    if (args.length < 1) {
      System.err.println("usage: Lh1Encode LIST [OUTPUT_DIR]");
      System.exit(2);
    }
    List<String> files = Files.readAllLines(Paths.get(args[0]));
    Path outputDir = args.length > 1 ? Paths.get(args[1]) : null;
    Properties properties = LhaProperty.getProperties();
    long in = 0;
    long out = 0;
    int index = 0;
    for (String name : files) {
      if (name.isEmpty()) continue;
      byte[] data = Files.readAllBytes(Paths.get(name));
      ByteArrayOutputStream stream = new ByteArrayOutputStream(data.length / 2 + 16);
      OutputStream encoder = CompressMethod.connectEncoder(stream, CompressMethod.LH1, properties);
      encoder.write(data);
      encoder.close();
      in += data.length;
      out += stream.size();
      if (outputDir != null) Files.write(outputDir.resolve(index + ".lh1"), stream.toByteArray());
      ++index;
    }
    System.out.println(in + " " + out);
  }
}
