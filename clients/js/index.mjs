// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The ES module entry: the same client as the CommonJS one, with named exports.
import client from "./qtarvel.js";

export const QTarvel = client.QTarvel;
export default client;
