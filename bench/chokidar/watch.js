// chokidar 3 polling a tree as the comparison for the watcher benchmark: the
// same interval, hidden entries ignored, "ready" once the first scan is done.
//   node watch.js TREE INTERVAL_MS
'use strict';
const path = require('path');
const chokidar = require('chokidar');

const [tree, interval] = process.argv.slice(2);
const ms = Number(interval);
const watcher = chokidar.watch(tree, {
  usePolling: true,
  interval: ms,
  binaryInterval: ms,
  // Hidden below the tree only, wherever the tree itself lives.
  ignored: (p) => path.relative(tree, p).split(path.sep).some((e) => e.startsWith('.')),
  ignoreInitial: true,
});
watcher.on('all', () => {});
watcher.on('error', (err) => console.error(err));
watcher.on('ready', () => process.stdout.write('ready\n'));
