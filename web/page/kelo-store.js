// What a game writes (saves, high scores, edited worlds), kept per game in
// the browser's IndexedDB: database "kelo", store "games", one record per game
// id with the files that differ from the game as it was given ({path: bytes})
// and the given files the game deleted.
"use strict";
var KeloStore = (function () {
  let dbPromise = null;
  function db() {
    if (!dbPromise) {
      dbPromise = new Promise((resolve, reject) => {
        if (!self.indexedDB) return reject(new Error("this browser has no IndexedDB"));
        const req = indexedDB.open("kelo", 1);
        req.onupgradeneeded = () => req.result.createObjectStore("games");
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error || new Error("IndexedDB could not be opened"));
      });
    }
    return dbPromise;
  }
  async function load(id) {
    const d = await db();
    return new Promise((resolve, reject) => {
      const req = d.transaction("games").objectStore("games").get(id);
      req.onsuccess = () => resolve(req.result || { files: {}, deleted: [] });
      req.onerror = () => reject(req.error);
    });
  }
  // Resolves once the transaction has committed: the record survives a closed tab.
  async function save(id, record) {
    const d = await db();
    return new Promise((resolve, reject) => {
      const tx = d.transaction("games", "readwrite");
      tx.objectStore("games").put(record, id);
      tx.oncomplete = () => resolve();
      tx.onerror = tx.onabort = () => reject(tx.error || new Error("the save was not stored"));
    });
  }
  return { load, save };
})();
