// Writes -lh1- streams with Debian's jlha library (libjlha-java), an encoder of the installer's
// compressed format written independently of ours, so that the decoder benchmark decodes
// streams that our own encoder had no part in.
//
//   java -cp /usr/share/java/jlha.jar:CLASSDIR Lh1Pack LIST OUT.lzh OUT.streams OUT.index
//
// LIST names one input file a line. OUT.lzh is an LHA archive of them (entries f000001, ...),
// whose every entry holds exactly the stream that is also appended to OUT.streams; OUT.index
// has a line "offset stream_bytes original_bytes" for each, in order.

import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import java.util.Properties;
import jp.gr.java_conf.dangan.util.lha.CRC16;
import jp.gr.java_conf.dangan.util.lha.CompressMethod;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;
import jp.gr.java_conf.dangan.util.lha.LhaProperty;

public class Lh1Pack {
  public static void main(String[] args) throws Exception {
    if (args.length != 4) {
      System.err.println("usage: Lh1Pack LIST OUT.lzh OUT.streams OUT.index");
      System.exit(2);
    }
    final List<String> paths = Files.readAllLines(Paths.get(args[0]));
    final Properties properties = LhaProperty.getProperties();
    try (OutputStream lzhFile = new BufferedOutputStream(new FileOutputStream(args[1]));
        OutputStream streams = new BufferedOutputStream(new FileOutputStream(args[2]));
        PrintWriter index = new PrintWriter(args[3])) {
      final LhaOutputStream lzh = new LhaOutputStream(lzhFile, properties);
      long offset = 0;
      int count = 0;
      for (String path : paths) {
        if (path.isEmpty()) continue;
        final byte[] data = Files.readAllBytes(Paths.get(path));
        final ByteArrayOutputStream packed = new ByteArrayOutputStream(data.length / 2 + 64);
        final OutputStream encoder =
            CompressMethod.connectEncoder(packed, CompressMethod.LH1, properties);
        encoder.write(data);
        encoder.close();
        final byte[] stream = packed.toByteArray();

        final CRC16 crc = new CRC16();
        crc.update(data);
        final LhaHeader header = new LhaHeader(String.format("f%06d", ++count));
        header.setCompressMethod(CompressMethod.LH1);
        header.setOriginalSize(data.length);
        header.setCompressedSize(stream.length);
        header.setCRC((int) crc.getValue());
        lzh.putNextEntryAlreadyCompressed(header);
        lzh.write(stream);
        lzh.closeEntry();

        streams.write(stream);
        index.println(offset + " " + stream.length + " " + data.length);
        offset += stream.length;
      }
      lzh.close();
    }
  }
}
