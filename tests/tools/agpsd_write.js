// Writes a layered RGB document with ag-psd from a description, for the
// differential tests:
//   node agpsd_write.js NODE_MODULES SPEC.json OUT.psd
// SPEC: { "width", "height", "ppi", "compress" (zip channels when true,
// PackBits otherwise), "layers": [ { "name" (UTF-8 as hex), "top", "left",
// "width", "height", "opacity" (0-255), "blend" (four-character key),
// "hidden", "rgba" (straight colour as hex, rows top to bottom) } ] },
// layers bottom first.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, specFile, out] = process.argv.slice(2);
const ag = require(path.join(modules, 'ag-psd'));
const helpers = require(path.join(modules, 'ag-psd', 'dist', 'helpers'));
const spec = JSON.parse(fs.readFileSync(specFile, 'utf8'));

const image = (width, height, bytes) => ({ width, height, data: new Uint8ClampedArray(bytes) });
const composite = new Uint8ClampedArray(spec.width * spec.height * 4).fill(255);
const doc = {
  width: spec.width,
  height: spec.height,
  imageData: image(spec.width, spec.height, composite),
  imageResources: {
    resolutionInfo: {
      horizontalResolution: spec.ppi, horizontalResolutionUnit: 'PPI', widthUnit: 'Inches',
      verticalResolution: spec.ppi, verticalResolutionUnit: 'PPI', heightUnit: 'Inches',
    },
  },
  children: spec.layers.map((l) => ({
    name: Buffer.from(l.name, 'hex').toString('utf8'),
    top: l.top,
    left: l.left,
    opacity: l.opacity / 255,
    blendMode: helpers.toBlendMode[l.blend],
    hidden: !!l.hidden,
    imageData: image(l.width, l.height, Buffer.from(l.rgba, 'hex')),
  })),
};
fs.writeFileSync(out, ag.writePsdBuffer(doc, { compress: !!spec.compress, generateThumbnail: false }));
