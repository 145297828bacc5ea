// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The client has one source, the file the library compiles into its resource; the package
// takes a byte-for-byte copy of it when it is packed.

const fs = require('node:fs');
const path = require('node:path');

const source = path.join(__dirname, '../../../src/tarvel/client/qtarvel.js');
const target = path.join(__dirname, '../qtarvel.js');

fs.copyFileSync(source, target);
