<?xml version="1.0" encoding="UTF-8"?>
<!-- The live requests with their upload progress and call stacks; an upload can be stopped. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head><title>Requests</title></head>
      <body>
        <h2>Requests (<span id="Count"><xsl:value-of select="document/Requests/@Count"/></span>)</h2>
        <table id="Requests" border="1">
          <tr>
            <th>ID</th><th>Async</th><th>Created</th><th>Action</th><th>Remote host</th>
            <th>User</th><th>Received</th><th>Sent</th><th>Call stack</th>
          </tr>
          <xsl:for-each select="document/Requests/Request">
            <tr>
              <td><xsl:value-of select="ID"/></td>
              <td><xsl:value-of select="Async"/></td>
              <td><xsl:value-of select="DateCreated"/><xsl:value-of select="' '"/><xsl:value-of select="TimeCreated"/></td>
              <td><xsl:value-of select="Action"/></td>
              <td><xsl:value-of select="RemoteHost"/></td>
              <td><xsl:value-of select="ZOLT_UserID"/></td>
              <td><xsl:value-of select="RequestContentReadClient"/> / <xsl:value-of select="RequestContentLength"/></td>
              <td><xsl:value-of select="ResponseContentLength"/></td>
              <td>
                <xsl:for-each select="CALLSTACK/LINE">
                  <div><xsl:value-of select="."/></div>
                </xsl:for-each>
              </td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
