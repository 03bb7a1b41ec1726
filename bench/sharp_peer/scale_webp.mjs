// node scale_webp.mjs JOBS OUT_DIR FILE...
// The scale plan as sharp does it: longest edge down to 1500 (never enlarged) with Lanczos3,
// then WebP quality 82; JOBS files at a time, as an engine with JOBS workers would.
import sharp from "sharp";
import path from "node:path";

const [jobs, outDir, ...files] = process.argv.slice(2);
let next = 0;
async function worker() {
  while (next < files.length) {
    const file = files[next++];
    const out = path.join(outDir, path.basename(file, path.extname(file)) + ".webp");
    await sharp(file)
      .resize(1500, 1500, { fit: "inside", withoutEnlargement: true, kernel: "lanczos3" })
      .webp({ quality: 82 })
      .toFile(out);
  }
}
await Promise.all(Array.from({ length: Number(jobs) }, worker));
