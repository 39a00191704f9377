// Prints what two independent PSD readers from npm, ag-psd and psd, find in a
// document, one line per item, for the differential tests:
//   <tool> doc WIDTH HEIGHT LAYERS
//   <tool> layer INDEX NAME_HEX TOP LEFT BOTTOM RIGHT OPACITY BLEND_KEY HIDDEN
//   <tool> pixels INDEX RGBA_HEX        (straight colour, rows top to bottom)
//   <tool> error TEXT
// Layers are in file order (bottom layer first). A reader that cannot read
// the document says so in an error line and the other one goes on.
//   node psd_dump.js NODE_MODULES FILE
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, file] = process.argv.slice(2);
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const nameHex = (name) => hex(Buffer.from(name || '', 'utf8')) || '-';
const pad4 = (key) => (key + '    ').slice(0, 4);

function dumpAgPsd() {
  const ag = require(path.join(modules, 'ag-psd'));
  const helpers = require(path.join(modules, 'ag-psd', 'dist', 'helpers'));
  ag.initializeCanvas(
    () => { throw new Error('no canvas here'); },
    (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }));
  const doc = ag.readPsd(fs.readFileSync(file), {
    useImageData: true, skipCompositeImageData: true, skipThumbnail: true,
  });
  const layers = [];
  const walk = (list) => (list || []).forEach((l) => { layers.push(l); walk(l.children); });
  walk(doc.children);
  console.log(`agpsd doc ${doc.width} ${doc.height} ${layers.length}`);
  layers.forEach((l, i) => {
    const key = helpers.fromBlendMode[l.blendMode || 'normal'] || '????';
    const opacity = Math.round((l.opacity === undefined ? 1 : l.opacity) * 255);
    console.log(`agpsd layer ${i} ${nameHex(l.name)} ${l.top | 0} ${l.left | 0} ${l.bottom | 0} ${l.right | 0} ` +
                `${opacity} ${hex(Buffer.from(key, 'latin1'))} ${l.hidden ? 1 : 0}`);
    if (l.imageData) console.log(`agpsd pixels ${i} ${hex(l.imageData.data) || '-'}`);
  });
}

function dumpPsdJs() {
  const PSD = require(path.join(modules, 'psd'));
  const doc = PSD.fromFile(file);
  doc.parse();
  const layers = doc.layers.slice().reverse();
  console.log(`psdjs doc ${doc.header.width} ${doc.header.height} ${layers.length}`);
  layers.forEach((l, i) => {
    const key = pad4(l.blendMode.blendKey);
    console.log(`psdjs layer ${i} ${nameHex(l.name)} ${l.top} ${l.left} ${l.bottom} ${l.right} ` +
                `${l.opacity} ${hex(Buffer.from(key, 'latin1'))} ${l.visible ? 0 : 1}`);
    try {
      const px = l.image.pixelData;
      console.log(`psdjs pixels ${i} ${px && px.length ? hex(px) : '-'}`);
    } catch (e) {
      console.log(`psdjs error layer ${i}: ${String(e.message).split('\n')[0]}`);
    }
  });
}

for (const [tool, dump] of [['agpsd', dumpAgPsd], ['psdjs', dumpPsdJs]]) {
  try {
    dump();
  } catch (e) {
    console.log(`${tool} error ${String(e.message).split('\n')[0]}`);
  }
}
