// A WebDAV server of the npm package webdav-server over a real folder, on 127.0.0.1.
// Usage: node sync-webdav.mjs <folder> <user> <password>; prints the port on its first line.
import webdav from 'webdav-server';

const [dir, user, pass] = process.argv.slice(2);
const { v2 } = webdav;
const users = new v2.SimpleUserManager();
const u = users.addUser(user, pass, false);
const rights = new v2.SimplePathPrivilegeManager();
rights.setRights(u, '/', ['all']);
const server = new v2.WebDAVServer({
  hostname: '127.0.0.1',
  port: 0,
  httpAuthentication: new v2.HTTPBasicAuthentication(users, 'mirelo'),
  privilegeManager: rights,
  rootFileSystem: new v2.PhysicalFileSystem(dir),
});
server.start((s) => console.log(String(s.address().port)));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
